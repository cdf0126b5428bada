// The marks of --mark ITEMS and --marks FILE: ITEMS are the mark's options as KEY=VALUE items separated
// by ';', and every mark, from either, is read by the parser and checks of the command's own options.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "engine/options/mark_item.h"
#include "engine/options/mark_options.h"

namespace qel::engine {

// The accepted form, for messages.
inline constexpr const char* kMarkForm =
    "a mark is KEY=VALUE items separated by ';', e.g. --mark 'text=© {year} Ada;gravity=southeast;size=3%'";

// Splits a mark's text into its items. Keys and unquoted values lose the spaces around them; a value in
// single or double quotes is taken as it is and may hold ';'. A trailing ';' is allowed; an empty
// item (';;') and an empty mark are refused, as are a key without '=' that has a value to follow,
// an item without a key ("=x") and an unclosed quote. False with a message.
bool SplitMarkItems(const std::string& text, std::vector<MarkItem>& items, std::string& error);

// Reads one mark from its items, its style starting from defaults (the command's own --font,
// --font-index, --size, --bold, --italic, --color, --opacity and --image-opacity; a mark's fit
// leaves out the size it would take). What is drawn, the turn and the placement are the mark's own.
// False with a message naming the key.
bool ReadMark(const std::vector<MarkItem>& items, const MarkOptions& defaults, const MarkTexts& defaultTexts,
              std::time_t now, MarkOptions& mark, std::string& error);

// Reads the marks of marksFile (when not empty) and then of each text, in order, each labelled for
// messages ("--mark 2", "marks.toml mark 1"). False with a message naming the mark and the key.
bool ReadMarks(const MarkOptions& defaults, const MarkTexts& defaultTexts, const std::string& marksFile,
               const std::vector<std::string>& markTexts, std::time_t now, std::vector<MarkOptions>& marks,
               std::string& error);

}  // namespace qel::engine
