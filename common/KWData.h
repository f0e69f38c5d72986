#pragma once
// The data tree: the typed, ordered key/value tree that carries every request, answer, datagram,
// setting and stored file of the client.

#include "common/KWClasses.h"

namespace kw {

class IKWData : public virtual IKWInterface {
public:
    KW_IID("{C5453168-0AC8-4EA0-9E56-8C1DC6361BB7}");
};

}  // namespace kw
