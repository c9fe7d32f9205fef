ardour {
  ["type"] = "dsp",
  name = "Sorvane Note Count",
  category = "Utility",
  license = "GPL-3.0-or-later",
  description = "Passes MIDI through and counts the note-ons that go past while the transport rolls."
}

-- Shared with the session script, which clears [0] before each roll.
function dsp_ioconfig ()
  return { { midi_in = 1, midi_out = 1, audio_in = 0, audio_out = 0 } }
end

function dsp_init (rate)
  self:shmem():allocate(1)
  self:shmem():atomic_set_int(0, 0)
end

function dsp_run (_, _, n_samples)
  local shm = self:shmem()
  local rolling = Session:transport_rolling ()
  local i = 1
  for _, event in ipairs (midiin) do
    midiout[i] = event
    i = i + 1
    local data = event["data"]
    if rolling and #data == 3 and (data[1] & 0xf0) == 0x90 and data[3] > 0 then
      shm:atomic_set_int(0, shm:atomic_get_int(0) + 1)
    end
  end
end
