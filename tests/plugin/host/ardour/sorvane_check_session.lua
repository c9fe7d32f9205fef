-- ardour7-lua sorvane_check_session.lua <folder> <name> <class id> create|reopen <export folder> <export name>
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

local export = Session:simple_export()
export:set_range(0, 96000)
export:set_folder(exportFolder)
export:set_name(exportName)
assert(export:set_preset("75969a1c-3133-4694-864b-a1fa50e43348"), "no WAV preset")
assert(export:run_export(), "the export failed")
Session:save_state("", false, false, false, false, false)
close_session()
print("SORVANE HOST CHECK DONE")
