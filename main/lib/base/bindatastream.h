// A read-only input stream over the bytes of a memory block, for readers written against the
// standard stream interface (the user manager reads its store this way). Nothing is copied; the
// block must outlive the stream.
#pragma once

#include <istream>
#include <streambuf>

#include "main/lib/base/kwmem.h"

namespace kwlib {

// Stream buffer whose get area is exactly the block's bytes; the other buffer operations keep the
// standard defaults (no writing, no seeking).
template <class Char, class Traits = std::char_traits<Char>>
class basic_bindatastream : public std::basic_streambuf<Char, Traits> {
public:
    basic_bindatastream(const Char* data, std::size_t count) {
        Char* begin = const_cast<Char*>(data);  // the get area is only ever read
        this->setg(begin, begin, begin + count);
    }
};

class bindatastream : public std::istream {
public:
    explicit bindatastream(const CKWMem& block);
    bindatastream(const char* data, std::size_t count);

private:
    basic_bindatastream<char> m_buffer;
};

}  // namespace kwlib
