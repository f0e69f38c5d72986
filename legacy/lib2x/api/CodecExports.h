#pragma once
// The codec exports: encoders and decoders by video format, the frame header's fields, layered
// frames and the JPEG wrap, over the 2.x codec. Declared for hosts in KWLib2x.h.
#include "legacy/lib2x/KWLib2x.h"
#include "legacy/lib2x/base/KWMem.h"
#include "legacy/lib2x/codec/VideoCodec.h"
#include "legacy/lib2x/image/KWImage2x.h"
