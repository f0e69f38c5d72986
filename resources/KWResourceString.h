#pragma once
// Named texts of the message package: each is a resource identifier in the package's string
// table, loaded when it is read, so a translated table replaces the texts without touching code.

#include <cstdint>
#include <string>

namespace kw {

struct TResStringRec {
    int32_t Identifier;
};

// The text of a named text; empty for an identifier outside the table.
std::string LoadResString(const TResStringRec& ARec);

}  // namespace kw
