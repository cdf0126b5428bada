-- The search the fault scripts share for a memory limit that renders through the spool; loaded with
-- dofile from the source folder after the fault library: dofile(...).tightest_spooled_render(...).
local search = {}

-- Tries limits from three pages down to half a page, in tenths of page's bytes beside what is in use,
-- until a render of params writes and reads its spool file; that render must equal reference. The
-- limit found stays set. Returns the spool file's calls counted in temporary and, with
-- count_allocations, the allocations that render made.
function search.tightest_spooled_render(params, page, reference, temporary, count_allocations)
  collectgarbage("collect")
  local base = qel.memory.in_use()
  local page_bytes = page:stride() * page:height()
  for tenths = 30, 5, -1 do
    collectgarbage("collect")  -- the earlier attempts' results are not counted against the limit
    qel.memory.set_limit(base + math.floor(page_bytes * tenths / 10))
    fault.io(temporary)
    if count_allocations then fault.allocations(0) end
    local result = Watermark(unpack(params))
    local allocations = count_allocations and fault.stop_allocations() or nil
    local calls = fault.stop_io()
    if result and calls.write > 0 and calls.read > 0 then
      -- Same size, format and row bytes, compared in C.
      assert(fault.same_pixels(result, reference), "the spooled render differs from the one-band render")
      return calls, allocations
    end
  end
  error("no limit makes the render go through the spool", 2)
end

return search
