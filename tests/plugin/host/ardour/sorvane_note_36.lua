ardour {
  ["type"] = "dsp",
  name = "Sorvane Note 36",
  category = "Utility",
  license = "GPL-3.0-or-later",
  description = "Sends note 36 at full velocity once a roll, in its first block when it starts at sample 0, unless told to keep quiet, and passes on what comes in."
}

function dsp_ioconfig ()
  return { { midi_in = 1, midi_out = 1, audio_in = 0, audio_out = 0 } }
end

-- [0] set by the session script keeps it quiet.
function dsp_init (rate)
  self:shmem():allocate(1)
  self:shmem():atomic_set_int(0, 0)
end

local sent = false

-- What comes in, from a region, goes on.
function dsp_run (_, _, n_samples)
  local out = midiout
  local n = 1
  if not Session:transport_rolling () then
    sent = false
  elseif not sent and Session:transport_sample () == 0 and self:shmem():atomic_get_int(0) == 0 then
    out[n] = { time = 1, data = { 0x90, 36, 127 } }
    n = n + 1
    sent = true
  end
  for _, event in ipairs (midiin) do
    out[n] = event
    n = n + 1
  end
end
