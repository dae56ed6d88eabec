-- An Ardour session, driven headless through Ardour's Lua session host (ardour7-lua) on the
-- "None (Dummy)" audio backend; ardour_session_test.py runs it and checks what it exports.
-- Ardour 7.3's headless session host can corrupt its own heap around an export (with or without
-- this plug-in), so the work is split into phases, each a process of its own that loads the
-- session the previous one saved (ardour_session_test.py runs a phase again if it crashed).
--   create:   two stereo tracks carrying the test signal, "Processed" and "Reference", the
--             plug-in on "Processed" set through Ardour's own controls with Mix at 0; exports the
--             reference track alone and the processed track alone; saves.
--   automate: sets Mix, draws a ramp on Saturation's automation lane; exports; saves.
--   reopen:   prints the plug-in's controls as Ardour shows them; saves (the plug-in writes its
--             state again); exports the processed track.
-- NIMBREL_FORMAT (lv2 or vst3), NIMBREL_LV2_URI, NIMBREL_SESSION (folder), NIMBREL_OUT (export folder),
-- NIMBREL_SETTINGS ("id=VST3 name=LV2 value=VST3 value;" per control), NIMBREL_RAMP_FROM/_TO.
function log (...) print (...) io.stdout:flush () end
local phase = os.getenv ("NIMBREL_PHASE")
local format = os.getenv ("NIMBREL_FORMAT")
local folder = os.getenv ("NIMBREL_SESSION")
local out = os.getenv ("NIMBREL_OUT")
local uri = os.getenv ("NIMBREL_LV2_URI")
local rate = 48000
local length = 3 * rate

-- id, VST3 name, value (LV2: plain units; VST3: normalised)
local settings = {}
for id, name, lv2, vst3 in string.gmatch (os.getenv ("NIMBREL_SETTINGS"), "(%w+)=([^=]+)=([-%d.]+)=([-%d.]+);") do
	settings[#settings + 1] = { id = id, name = name, value = tonumber (format == "lv2" and lv2 or vst3) }
end

AudioEngine:set_backend ("None (Dummy)", "", "")
local s
if phase == "create" then
	s = create_session (folder, "nimbrel", rate)
else
	s = load_session (folder, "nimbrel")
end
assert (s, "no session")

-- Changes made from here reach the engine in its next process cycles: wait for them to apply.
local function settle ()
	assert (ARDOUR.LuaAPI.wait_for_process_callback (48, 20000), "the engine does not run")
end

local function export (name, solo_track)
	for t in s:get_tracks ():iter () do
		t:mute_control ():set_value (t:name () == solo_track and 0 or 1, PBD.GroupControlDisposition.NoGroup)
	end
	settle ()
	local e = s:simple_export ()
	e:set_folder (out .. "/" .. name)
	e:set_range (0, length)
	assert (e:set_preset ("4f1e2c7a-9b0d-4c55-8e21-6a7d3f5b9c10"), "no export preset")
	assert (e:check_outputs (), "nothing to export")
	assert (e:run_export (), "export failed")
	log ("exported", name)
end

-- The plug-in's controls as Ardour shows them, by parameter ID.
local function controls (proc)
	local found = {}
	local auto = proc:to_automatable ()
	for p in auto:all_automatable_params ():iter () do
		local ac = auto:automation_control (p, false)
		local label = ac:name ()
		for _, setting in ipairs (settings) do
			if label == "property-" .. uri .. ":" .. setting.id or label == setting.name then
				found[setting.id] = ac
			end
		end
	end
	return found
end

local function save ()
	assert (s:save_state ("", false, false, false, false, false) == 0, "the session was not saved")
end

local function plugin ()
	local proc = s:route_by_name ("Processed"):nth_plugin (0)
	assert (not proc:isnil (), "the session has no plug-in on the processed track")
	return proc
end

local function set (proc, id, value)
	local ac = controls (proc)[id]
	assert (ac, "no control for " .. id)
	ac:set_value (value, PBD.GroupControlDisposition.NoGroup)
end

if phase == "create" then
	s:cfg ():set_use_region_fades (false)
	local processed
	for _, name in ipairs ({ "Processed", "Reference" }) do
		local t = s:new_audio_track (2, 2, nil, 1, name, ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false):front ()
		local player = ARDOUR.LuaAPI.new_plugin (s, "Nimbrel Test Signal", ARDOUR.PluginType.Lua, "")
		assert (not player:isnil (), "no test signal player")
		-- Bounced at once: the player counts its samples from the first cycle it runs.
		t:add_processor_by_index (player, 0, nil, true)
		local region = t:bounce_range (0, length, ARDOUR.InterThreadInfo (), player, true, "signal")
		t:playlist ():add_region (region, Temporal.timepos_t (0), 1, false)
		t:remove_processor (player, nil, true)
		settle ()
		if name == "Processed" then processed = t end
	end

	local proc
	if format == "lv2" then
		proc = ARDOUR.LuaAPI.new_plugin (s, uri, ARDOUR.PluginType.LV2, "")
	else
		proc = ARDOUR.LuaAPI.new_plugin (s, "Nimbrel Saturator", ARDOUR.PluginType.VST3, "")
	end
	assert (not proc:isnil (), "Ardour does not find the plug-in")
	processed:add_processor_by_index (proc, 0, nil, true)
	settle ()
	for _, setting in ipairs (settings) do
		set (proc, setting.id, setting.id == "mix" and 0 or setting.value)
	end
	export ("reference", "Reference")
	export ("mix0", "Processed")
	-- Saved after the exports: by then the plug-in has taken every value it was given.
	save ()
elseif phase == "automate" then
	local proc = plugin ()
	for _, setting in ipairs (settings) do
		if setting.id == "mix" then set (proc, "mix", setting.value) end
	end
	-- Saturation: held until 1.5 s, a ramp to the end value at 2.5 s, held after.
	local ac = controls (proc)["saturation"]
	local al = ac:alist ()
	local from = tonumber (os.getenv ("NIMBREL_RAMP_FROM"))
	al:add (Temporal.timepos_t (0), from, false, false)
	al:add (Temporal.timepos_t (rate * 3 // 2), from, false, false)
	al:add (Temporal.timepos_t (rate * 5 // 2), tonumber (os.getenv ("NIMBREL_RAMP_TO")), false, false)
	ac:set_automation_state (ARDOUR.AutoState.Play)
	export ("automated", "Processed")
	save ()
else
	local proc = plugin ()
	settle ()
	for id, ac in pairs (controls (proc)) do
		log ("value", id, ac:get_value ())
	end
	save ()
	export ("reopened", "Processed")
end
log ("phase done")
close_session ()
