-- ardour7-lua sorvane_check_session.lua <folder> <name> <class id> create|reopen|stopped <export folder> <export name> [<block>]
-- "create" also exports <export name>-readded after taking the instrument off
-- its track and adding a new instance in its place, with the session running.
-- "stopped" makes a new session at <block> frames a cycle and replaces the
-- instrument before the transport ever rolled; its note sounds at sample
-- 4800. Each instance also plays in a roll of the running session in real
-- time, which prints "SORVANE ROLL <instance> notes <count> onset <sample>
-- route <latency> instrument <latency>": the note-ons that reached the
-- instrument, the transport sample where the track's sound starts, and what
-- Ardour reports as the latencies then. Each instance
-- rolls twice: with note 36 from the note script, and from a MIDI region on
-- the track's playlist, which Ardour's disk reader plays (<instance>
-- ends in "-region").
local folder, name, uid, mode, exportFolder, exportName = arg[1], arg[2], arg[3], arg[4], arg[5], arg[6]
local block = tonumber(arg[7] or "0")
local creating = mode == "create" or mode == "stopped"
-- Where the note sounds: a stopped session's is well past the first cycle.
local noteAt = mode == "stopped" and 4800 or 0

ARDOUR.config():set_hide_dummy_backend(false)
assert(AudioEngine:set_backend("None (Dummy)", "", ""), "no dummy backend")
if block > 0 then
  assert(AudioEngine:set_buffer_size(block) == 0, "the dummy backend refused " .. block .. " frames a cycle")
end

local s
if creating then
  s = create_session(folder, name, 48000)
else
  s = load_session(folder, name)
end
assert(s, "no session")
if block > 0 then
  assert(Session:get_block_size() == block, "the session runs " .. Session:get_block_size() .. " frames a cycle")
end

if creating then
  local info = ARDOUR.LuaAPI.new_plugin_info(uid, ARDOUR.PluginType.VST3)
  assert(not info:isnil(), "Ardour does not know the plug-in " .. uid)
  local tracks = Session:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1),
    ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2), true, info, nil, nil, 1, "Pads",
    ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
  assert(tracks:size() == 1, "no track")
  local note = ARDOUR.LuaAPI.new_luaproc(Session, "Sorvane Note 36")
  assert(not note:isnil(), "no note script")
  assert(tracks:front():add_processor_by_index(note, 0, nil, true) == 0, "the note script was not added")
  local count = ARDOUR.LuaAPI.new_luaproc(Session, "Sorvane Note Count")
  assert(not count:isnil(), "no note count script")
  assert(tracks:front():add_processor_by_index(count, 1, nil, true) == 0, "the note count script was not added")
  local probe = ARDOUR.LuaAPI.new_luaproc(Session, "Sorvane Onset")
  assert(not probe:isnil(), "no onset script")
  assert(tracks:front():add_processor_by_index(probe, 3, nil, true) == 0, "the onset script was not added")
  -- A MIDI track of its own makes the region: its output bounced.
  local source = Session:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1),
    ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1), true, ARDOUR.PluginInfo(), nil, nil, 1, "Note source",
    ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
  assert(source:size() == 1, "no note source track")
  local armed = ARDOUR.LuaAPI.new_luaproc(Session, "Sorvane Note Armed")
  assert(not armed:isnil(), "no armed note script")
  assert(source:front():add_processor_by_index(armed, 0, nil, true) == 0, "the armed note script was not added")
end

local route = Session:route_by_name("Pads")
assert(not route:isnil(), "no track")

local function pluginNamed(track, wanted)
  for i = 0, 8 do
    local p = track:nth_plugin(i)
    if p:isnil() then
      break
    end
    if p:name() == wanted then
      return p
    end
  end
  assert(false, "no " .. wanted .. " on " .. track:name())
end

local function memoryOf(track, script)
  return pluginNamed(track, script):to_insert():plugin(0):to_luaproc():shmem()
end

-- One block of the note source's output, bounced while its script is armed:
-- a MIDI region holding note 36 at its start.
local function noteRegion()
  local source = Session:route_by_name("Note source")
  assert(not source:isnil(), "no note source track")
  local armed = pluginNamed(source, "Sorvane Note Armed")
  local shared = memoryOf(source, "Sorvane Note Armed")
  shared:atomic_set_int(0, 1)
  local region = source:to_track():bounce_range(0, Session:get_block_size(), ARDOUR.InterThreadInfo(), armed, true,
    "note36", false)
  shared:atomic_set_int(0, 0)
  assert(not region:isnil() and not region:to_midiregion():isnil(), "no MIDI region was bounced")
  local notes = 0
  for note in ARDOUR.LuaAPI.note_list(region:to_midiregion():model()):iter() do
    assert(note:note() == 36, "the region holds note " .. note:note())
    notes = notes + 1
  end
  assert(notes == 1, "the region holds " .. notes .. " notes")
  return region
end

-- Polls `done` every 10 ms for up to `seconds`: a loaded machine may take
-- many seconds for a locate or a stop, so the waits are long.
local function waitFor(seconds, what, done)
  for _ = 1, seconds * 100 do
    if done() then
      return
    end
    ARDOUR.LuaAPI.usleep(10000)
  end
  assert(false, "waited in vain for " .. what)
end

-- Waits until the engine ran a few more cycles, as a person's pace leaves
-- it. Ardour's dummy backend reports changed port connections to Ardour at
-- the start of a cycle; when the new track's link to the master bus, its
-- undoing by the removal and its return with the new instance reach Ardour
-- out of step, Ardour takes the link for an external one and sends it
-- through its port resampler: the master bus, and so the export, hears the
-- track one cycle and 16 frames late.
local function settle()
  local source = Session:route_by_name("Note source")
  assert(not source:isnil(), "no note source track")
  local cycles = memoryOf(source, "Sorvane Note Armed")
  local from = cycles:atomic_get_int(1)
  waitFor(15, "the engine to run three cycles", function() return cycles:atomic_get_int(1) >= from + 3 end)
end

local function stop()
  Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
  waitFor(15, "the transport to stop", function() return not Session:transport_rolling() end)
end

-- A roll from 0 past one second; the note-ons that reached the instrument
-- and where the sound started.
local function rollOnce()
  local onset, notes = memoryOf(route, "Sorvane Onset"), memoryOf(route, "Sorvane Note Count")
  Session:request_locate(0, false, ARDOUR.LocateTransportDisposition.MustStop, ARDOUR.TransportRequestSource.TRS_UI)
  waitFor(15, "the locate to 0", function() return Session:transport_sample() == 0 and not Session:transport_rolling() end)
  onset:atomic_set_int(0, 0)
  onset:atomic_set_int(1, -1)
  notes:atomic_set_int(0, 0)
  Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
  waitFor(15, "the roll past one second", function() return Session:transport_sample() > 48000 end)
  stop()
  return notes:atomic_get_int(0), onset:atomic_get_int(0) ~= 0 and onset:atomic_get_int(1) or -1
end

local function roll(instance)
  local notes, onset = rollOnce()
  -- The first roll of a new session can start past sample 0, where the note
  -- script sends nothing: that roll did not test the instrument.
  if notes == 0 then
    notes, onset = rollOnce()
  end
  print(string.format("SORVANE ROLL %s notes %d onset %d route %d instrument %d", instance, notes, onset,
    route:signal_latency(), route:the_instrument():signal_latency()))
end

-- Rolls `instance` with the note script, then with the note from a region
-- in place of the script.
local function rollBoth(instance)
  local script = memoryOf(route, "Sorvane Note 36")
  script:atomic_set_int(1, noteAt)
  roll(instance)
  local playlist = route:to_track():playlist()
  local region = noteRegion()
  script:atomic_set_int(0, 1)
  playlist:add_region(region, Temporal.timepos_t(noteAt), 1, false)
  roll(instance .. "-region")
  -- The playlist holds a copy of the region: every region goes.
  local placed = {}
  for r in playlist:region_list():iter() do
    placed[#placed + 1] = r
  end
  for _, r in ipairs(placed) do
    playlist:remove_region(r)
  end
  assert(playlist:region_list():size() == 0, "the region stayed on the playlist")
  script:atomic_set_int(0, 0)
end

-- Takes the instrument off the track and adds a new instance where it stood,
-- after the note scripts.
local function replaceInstrument()
  local old = route:the_instrument()
  assert(not old:isnil(), "no instrument on the track")
  assert(route:remove_processor(old, nil, true) == 0, "the instrument was not removed")
  old = nil
  settle()
  local fresh = ARDOUR.LuaAPI.new_plugin(Session, uid, ARDOUR.PluginType.VST3, "")
  assert(not fresh:isnil(), "no new instance")
  assert(route:add_processor_by_index(fresh, 2, nil, true) == 0, "the new instance was not added")
  assert(not route:the_instrument():isnil(), "the new instance is not the track's instrument")
end

if mode == "stopped" then
  assert(not Session:transport_rolling(), "a new session rolls before it was asked to")
  settle()
  replaceInstrument()
  rollBoth("stopped-" .. block)
else
  rollBoth(mode == "create" and "first" or "reopened")
end

local function export(fileName)
  local e = Session:simple_export()
  e:set_range(0, 96000)
  e:set_folder(exportFolder)
  e:set_name(fileName)
  assert(e:set_preset("75969a1c-3133-4694-864b-a1fa50e43348"), "no WAV preset")
  assert(e:run_export(), "the export failed")
end

export(exportName)

if mode == "create" then
  -- The instrument is replaced while the transport rolls.
  Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
  waitFor(15, "the transport to roll", function() return Session:transport_rolling() end)
  replaceInstrument()
  stop()
  rollBoth("readded")
  export(exportName .. "-readded")
end
Session:save_state("", false, false, false, false, false)
close_session()
print("SORVANE HOST CHECK DONE")
