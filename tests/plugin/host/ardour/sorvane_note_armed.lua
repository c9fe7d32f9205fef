ardour {
  ["type"] = "dsp",
  name = "Sorvane Note Armed",
  category = "Utility",
  license = "GPL-3.0-or-later",
  description = "Sends note 36 at full velocity at the start of every block while it is armed."
}

-- [0] set by the session script arms it; a bounce of one block then holds
-- one note at its start. [1] counts the cycles it ran, by which the session
-- script knows that the engine went on.
function dsp_ioconfig ()
  return { { midi_in = 1, midi_out = 1, audio_in = 0, audio_out = 0 } }
end

function dsp_init (rate)
  self:shmem():allocate(2)
  self:shmem():atomic_set_int(0, 0)
  self:shmem():atomic_set_int(1, 0)
end

function dsp_run (_, _, n_samples)
  self:shmem():atomic_set_int(1, self:shmem():atomic_get_int(1) + 1)
  if self:shmem():atomic_get_int(0) ~= 0 then
    midiout[1] = { time = 1, data = { 0x90, 36, 127 } }
  end
end
