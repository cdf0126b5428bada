-- A page rendered through the spool whose read-back cannot get the result's rows: the call returns
-- nothing, reports the renderer's token and its own, notifies ":FAIL", and leaves memory as it was.
local seen = {}
function CallBack(status) seen[#seen + 1] = status end

local page = LBitmap.new(399, 340, 0x204060, 200)
local page_bytes = page:stride() * page:height()
collectgarbage("collect")
local before = qel.memory.in_use()
-- Quarter bands fit; the whole result, which the read-back fills row by row, does not.
qel.memory.set_limit(before + math.floor(page_bytes * 0.9))
local results = select("#", Watermark({ "IM", page }, { "WF", "/nonexistent/watermark.png" }))
qel.memory.set_limit(0)
assert(results == 0, results .. " results")
assert(#seen == 1 and seen[1] == "Watermark:FAIL", table.concat(seen, ","))
collectgarbage("collect")
-- On Windows "in use" is address space, which the heap keeps once it has grown.
assert(package.config:sub(1, 1) == "\\" or qel.memory.in_use() == before, "memory in use: " .. qel.memory.in_use() .. ", before: " .. before)
print("watermark_spool_failure: ok")
