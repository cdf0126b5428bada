-- Fails the k-th allocation of one whole spooled render (text with a fallback face, plus a watermark
-- image), for k = 1, 1 + step, ... up to the number of allocations that the render makes. Every run
-- must end in success with the same page as the render without faults, or in the failure path (nil,
-- ":FAIL"); a Lua "not enough memory" error from the interpreter's own allocations is the third
-- allowed ending. A page that lost part of its watermark to the failed allocation is an error. Afterwards no spool file, no
-- descriptor and no pixel memory may be left over. Each k's ending is written to standard error as
-- "@@ k ENDING", after the error lines of that run, for the wrapper to check the tokens.
-- Arguments: step (default 1); the mode: "bitmap" (default) or "file" for the watermark image as a
-- bitmap or from a file, "placed" for text fitted to the page and an image scaled, both put in a
-- corner, "tiled" for text sized from the page and repeated over it; the first k. With "cold K" instead, only the process's first render is made, with its K-th
-- allocation failing (K = 0: prints how many it makes), so that the caches' first fill is covered.
assert(package.loadlib(assert(os.getenv("QEL_FAULT_SHIM"), "QEL_FAULT_SHIM is not set"), "luaopen_fault"))()
local source_dir = assert(os.getenv("QEL_SOURCE_DIR"), "QEL_SOURCE_DIR is not set")
local temporary = assert(os.getenv("TMPDIR"), "TMPDIR is not set")

local step = tonumber(arg[1] or "1")
local mode = arg[2] or "bitmap"
local first = tonumber(arg[3] or "1")

local status
function CallBack(value) status = value end

local page = LBitmap.new(480, 200, 0x305070, 96)  -- several chunks of the budget's accounting
local params = { { "IM", page }, { "SW", "Fault Ω 漢字 ✓" }, { "SF", "DejaVu Sans" }, { "SZ", 14 },
                 { "NC", 0xFFEE00 }, { "AL", 0.7 }, { "AS", 2 }, { "AV", 20 } }
if mode == "file" then
  params[#params + 1] = { "WF", source_dir .. "/tests/support/fixtures/alpha_logo.png" }
else
  params[#params + 1] = { "WI", LBitmap.new(40, 30, 0xC02020, 96, LBitmap.Bgra32) }
end
local extra = {
  placed = { { "GR", "southeast" }, { "MG", 3 }, { "OX", -2 }, { "FW", 0.6 }, { "IS", 0.5 } },
  tiled = { { "SP", 0.15 }, { "TL", 1 }, { "TX", 9 }, { "TY", 5 }, { "TS", 1 } },
}
for _, pair in ipairs(extra[mode] or {}) do params[#params + 1] = pair end

-- Same size, format and row bytes, compared in C.
local same_pixels = fault.same_pixels

-- The first render's limit, in tenths of the page: one that the search below finds for this page.
local spool_tenths = 14

if arg[2] == "cold" then
  local k = tonumber(arg[3])
  collectgarbage("collect")
  qel.memory.set_limit(qel.memory.in_use() + math.floor(page:stride() * page:height() * spool_tenths / 10))
  fault.io(temporary)
  fault.allocations(k)
  local ok, result = pcall(Watermark, unpack(params))
  local counted, failed = fault.stop_allocations()
  local calls = fault.stop_io()
  if k == 0 then
    assert(ok and result and calls.write > 0, "the first render did not go through the spool")
    print(counted)
    return
  end
  local ending
  if not ok then
    assert(tostring(result):find("not enough memory", 1, true), "cold k=" .. k .. ": " .. tostring(result))
    ending = "lua"
  elseif result then
    assert(status == "Watermark:OK" or status == nil, "cold k=" .. k .. ": a result with status " .. tostring(status))
    qel.memory.set_limit(0)  -- the result holds its page: the second render needs room beside it
    local again = Watermark(unpack(params))
    assert(again and same_pixels(result, again), "cold k=" .. k .. ": success with another page")
    ending = "same"
  else
    assert(status == "Watermark:FAIL" and failed == 1, "cold k=" .. k .. ": no result and status " .. tostring(status))
    ending = "fail"
  end
  io.stderr:write(("@@ cold %d %s\n"):format(k, ending))
  result = nil
  collectgarbage("collect")
  assert(fault.files(temporary) == 0, "cold k=" .. k .. ": a file is left in " .. temporary)
  return
end

local reference = Watermark(unpack(params))  -- also warms the font caches
assert(reference and status == "Watermark:OK", "the render without faults failed: " .. tostring(status))

-- The tightest limit found that renders through the spool: room for the result and a few bands,
-- not for a band of the page's full height.
local spool_search = dofile(source_dir .. "/tests/faults/spool_search.lua")
local _, allocations = spool_search.tightest_spooled_render(params, page, reference, temporary, true)
collectgarbage("collect")

local memory_before = qel.memory.in_use()
local descriptors_before = fault.open_descriptors()
local files_before = fault.files(temporary)
local endings = { same = 0, fail = 0, lua = 0 }

for k = first, allocations, step do
  status = nil
  fault.allocations(k)
  local ok, result = pcall(Watermark, unpack(params))
  local _, failed = fault.stop_allocations()
  local ending
  if not ok then
    assert(tostring(result):find("not enough memory", 1, true), "k=" .. k .. ": " .. tostring(result))
    ending = "lua"
  elseif result then
    assert(status == "Watermark:OK" or status == nil, "k=" .. k .. ": a result with status " .. tostring(status))
    assert(same_pixels(result, reference), "k=" .. k .. ": success with another page")
    ending = "same"
  else
    assert(status == "Watermark:FAIL", "k=" .. k .. ": no result and status " .. tostring(status))
    assert(failed == 1, "k=" .. k .. ": failed without a failed allocation (" .. tostring(failed) .. ")")
    ending = "fail"
  end
  endings[ending] = endings[ending] + 1
  io.stderr:write(("@@ %d %s\n"):format(k, ending))
  result = nil
  collectgarbage("collect")  -- the budget is tight: a result waiting for the collector would fail the next k
  assert(fault.files(temporary) == files_before, "k=" .. k .. ": a file is left in " .. temporary)
  assert(fault.open_descriptors() == descriptors_before, "k=" .. k .. ": a descriptor is left open")
end

collectgarbage("collect")
collectgarbage("collect")
assert(qel.memory.in_use() == memory_before,
       "pixel memory in use " .. qel.memory.in_use() .. ", before " .. memory_before)
print(("allocation sweep (%s): k = 1..%d step %d; same result %d, failed %d, Lua memory error %d")
      :format(mode, allocations, step, endings.same, endings.fail,
              endings.lua))
