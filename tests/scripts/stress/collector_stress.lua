-- Runs a script test with the collector at its most eager: a new cycle starts as soon as one ends
-- and each step does a great deal of work, so any value that the module or the engine still uses
-- without keeping it reachable is freed under it. Usage: qel run collector_stress.lua SCRIPT [ARGS...]
local script = assert(arg[1], "usage: collector_stress.lua SCRIPT [ARGS...]")
local chunk = assert(loadfile(script))

collectgarbage("setpause", 0)
collectgarbage("setstepmul", 100000)

local arguments = { [0] = script }
for i = 2, #arg do arguments[i - 1] = arg[i] end
arg = arguments
chunk(unpack(arguments))
