ardour {
  ["type"] = "dsp",
  name = "Sorvane Onset",
  category = "Utility",
  license = "GPL-3.0-or-later",
  description = "Passes two channels through and keeps the transport sample of the first frame that is not silent while the transport rolls."
}

-- Shared with the session script: [0] is 1 once a frame was found, [1] its
-- transport sample. The session script clears [0] before each roll.
function dsp_ioconfig ()
  return { { audio_in = 2, audio_out = 2 } }
end

function dsp_init (rate)
  self:shmem():allocate(2)
  self:shmem():atomic_set_int(0, 0)
  self:shmem():atomic_set_int(1, -1)
end

function dsp_run (ins, outs, n_samples)
  for c = 1, 2 do
    if ins[c] ~= outs[c] then
      ARDOUR.DSP.copy_vector(outs[c], ins[c], n_samples)
    end
  end
  local shm = self:shmem()
  if not Session:transport_rolling () or shm:atomic_get_int(0) ~= 0 then
    return
  end
  local left = ins[1]:array()
  for i = 1, n_samples do
    if math.abs(left[i]) > 1e-4 then
      shm:atomic_set_int(1, Session:transport_sample () + i - 1)
      shm:atomic_set_int(0, 1)
      return
    end
  end
end
