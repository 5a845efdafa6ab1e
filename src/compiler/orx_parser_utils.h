// orx_parser_utils.h - the keyword test shared by all parsers, and the
// run-time readers of names, labels and entry references in text (the name
// and label rules themselves are in core/rt_names.h).
//
// The run-time text parsers read text that is not being compiled (a value
// given to DO @X, $TEXT(@X), the call slots of the VM interface). Each
// pushes the parts it finds as string values on the string stack and returns
// 1 for text of its form, 0 for any other text; on 0 every output is null.
// They raise nothing of their own except STRINGSTACK when pushing.
//
// Job thread only (the string stack is the job's).
#pragma once

#include <cstddef>
#include <cstdint>

#include "compiler/rt_entry_ref.h"
#include "core/rt_names.h"
#include "rt_var.h"

namespace orx {

// The entry reference record behind its head: four part pointers, the
// actual count, the actual pointers and their kinds.
inline constexpr size_t kEntryRefPayloadSize = kEntryRefImageSize - 2;
static_assert(kEntryRefPayloadSize == 603);

// The keyword test of commands, functions and special variables: the word
// matches when it fits in the available characters, equals them ignoring
// the case of ASCII letters, and either takes all of them or is followed by
// a punctuation character or a blank. Otherwise the abbreviation (null: none)
// is tested the same way. Returns the length matched, or -1.
int64_t MatchKeyword(const uint8_t* text, int64_t available, const char* word, int64_t wordLength,
                     const char* abbreviation, int64_t abbreviationLength);

// The text after a "^": [|"env"| or ["env"]] then one non-empty name. The
// empty text gives 1 with neither part.
int ParseRoutineRefText(const uint8_t* bytes, int64_t length, const ORXValue** environment,
                        const ORXValue** routine);
// A label alone, or a label, "^" and a routine reference.
int ParseLabelRefText(const ORXValue* text, const ORXValue** label, const ORXValue** environment,
                      const ORXValue** routine);
// A label, a label with "+" and an offset, or "+" and an offset alone, each
// optionally followed by "^" and a routine reference. The offset is the run
// of digits after "+" with at most 16 significant digits taken (leading
// zeros are kept in the text but not counted). A "+" without a digit is not
// an entry reference (0). Text behind a label that is neither "+" nor "^"
// is ignored (1).
int ParseEntryRefParts(const ORXValue* text, const ORXValue** label, const ORXValue** offset,
                       const ORXValue** environment, const ORXValue** routine);
// Clears the 603-byte payload of an entry reference record (the bytes behind
// its head) and fills its label, offset, environment and routine pointers
// with ParseEntryRefParts; returns its result.
int ParseEntryRefText(const ORXValue* text, uint8_t* payload);

}  // namespace orx
