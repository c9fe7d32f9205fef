ardour {
  ["type"] = "dsp",
  name = "Sorvane Note 36",
  category = "Utility",
  license = "GPL-3.0-or-later",
  description = "Sends note 36 at full velocity once a roll, at the transport sample it is given (0 unless told), unless told to keep quiet, and passes on what comes in."
}

function dsp_ioconfig ()
  return { { midi_in = 1, midi_out = 1, audio_in = 0, audio_out = 0 } }
end

-- [0] set by the session script keeps it quiet; [1] is the transport sample
-- of the note.
function dsp_init (rate)
  self:shmem():allocate(2)
  self:shmem():atomic_set_int(0, 0)
  self:shmem():atomic_set_int(1, 0)
end

local sent = false

-- What comes in, from a region, goes on.
function dsp_run (_, _, n_samples)
  local out = midiout
  local n = 1
  local shm = self:shmem()
  local at, now = shm:atomic_get_int(1), Session:transport_sample ()
  if not Session:transport_rolling () then
    sent = false
  elseif not sent and shm:atomic_get_int(0) == 0 and now <= at and at < now + n_samples then
    out[n] = { time = at - now + 1, data = { 0x90, 36, 127 } }
    n = n + 1
    sent = true
  end
  for _, event in ipairs (midiin) do
    out[n] = event
    n = n + 1
  end
end
