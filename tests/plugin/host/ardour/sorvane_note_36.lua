ardour {
  ["type"] = "dsp",
  name = "Sorvane Note 36",
  category = "Utility",
  license = "GPL-3.0-or-later",
  description = "Sends note 36 at full velocity once a roll, in its first block when it starts at sample 0."
}

function dsp_ioconfig ()
  return { { midi_in = 1, midi_out = 1, audio_in = 0, audio_out = 0 } }
end

local sent = false

function dsp_run (_, _, n_samples)
  local out = midiout
  if not Session:transport_rolling () then
    sent = false
  elseif not sent and Session:transport_sample () == 0 then
    out[1] = { time = 1, data = { 0x90, 36, 127 } }
    sent = true
  end
end
