-- The process's first drawing happens under a memory cap: the call ends through the module's own
-- statuses and the process goes on. QEL_FIRST_MARK is "image" or "text"; QEL_FIRST_ROOM is the room
-- in bytes above what is in use. With room to spare the small page must render.
io.stdout:setvbuf("no")
local statuses = {}
function CallBack(status) statuses[#statuses + 1] = status end

local kind = assert(os.getenv("QEL_FIRST_MARK"), "QEL_FIRST_MARK is not set")
local room = assert(tonumber(os.getenv("QEL_FIRST_ROOM")), "QEL_FIRST_ROOM is not set")
local marks = { image = { "WI", LBitmap.new(3, 3, 0xFFFFFF) }, text = { "SW", "qel" } }
local page = LBitmap.new(21, 16, 0x336699, 150)

qel.memory.set_limit(qel.memory.in_use() + room)
local result = Watermark({ "IM", page }, assert(marks[kind]), { "SF", "DejaVu Sans" }, { "SZ", 12 })
qel.memory.set_limit(0)
local wanted = result and "Watermark:OK" or "Watermark:FAIL"
assert(statuses[#statuses] == wanted, kind .. ": status " .. tostring(statuses[#statuses]))
assert(result or room < 1048576, kind .. ": no result with " .. room .. " bytes of room")
assert(Watermark({ "IM", page }, marks[kind], { "SF", "DejaVu Sans" }, { "SZ", 12 }), "no render once the cap is lifted")
print("first_drawing_capped: " .. kind .. ", " .. room .. " bytes of room, " .. wanted)
print("first_drawing_capped: ok")
