-- ardour7-lua sorvane_check_session.lua <folder> <name> <class id> create|reopen <export folder> <export name>
-- "create" also exports <export name>-readded after taking the instrument off
-- its track and adding a new instance in its place, with the session running.
local folder, name, uid, mode, exportFolder, exportName = arg[1], arg[2], arg[3], arg[4], arg[5], arg[6]

ARDOUR.config():set_hide_dummy_backend(false)
assert(AudioEngine:set_backend("None (Dummy)", "", ""), "no dummy backend")

local s
if mode == "create" then
  s = create_session(folder, name, 48000)
else
  s = load_session(folder, name)
end
assert(s, "no session")

if mode == "create" then
  local info = ARDOUR.LuaAPI.new_plugin_info(uid, ARDOUR.PluginType.VST3)
  assert(not info:isnil(), "Ardour does not know the plug-in " .. uid)
  local tracks = Session:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1),
    ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2), true, info, nil, nil, 1, "Pads",
    ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
  assert(tracks:size() == 1, "no track")
  local note = ARDOUR.LuaAPI.new_luaproc(Session, "Sorvane Note 36")
  assert(not note:isnil(), "no note script")
  assert(tracks:front():add_processor_by_index(note, 0, nil, true) == 0, "the note script was not added")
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
  local route = Session:route_by_name("Pads")
  assert(not route:isnil(), "no track")
  local old = route:the_instrument()
  assert(not old:isnil(), "no instrument on the track")
  assert(route:remove_processor(old, nil, true) == 0, "the instrument was not removed")
  old = nil
  local fresh = ARDOUR.LuaAPI.new_plugin(Session, uid, ARDOUR.PluginType.VST3, "")
  assert(not fresh:isnil(), "no new instance")
  -- After the note script, where the first instance stood.
  assert(route:add_processor_by_index(fresh, 1, nil, true) == 0, "the new instance was not added")
  assert(not route:the_instrument():isnil(), "the new instance is not the track's instrument")
  export(exportName .. "-readded")
end
Session:save_state("", false, false, false, false, false)
close_session()
print("SORVANE HOST CHECK DONE")
