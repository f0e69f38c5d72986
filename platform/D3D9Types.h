/*
 * Gives the drawing code the numbers, bit flags and plain records of Direct3D 9 without any
 * interface or function that draws. The enumerations are aliases of uint32_t, not C++ enums, so
 * the compiler does not stop a value of one kind from being passed as another. The small constexpr
 * functions pack colours, format codes, vertex-format bits and shader versions into single words,
 * so the results can serve as constants. The records carry default member values, mostly zero, and
 * the caps bits further down are meant to be tested against the matching words of D3DCAPS9.
 * Nothing here holds state or needs an order of calls.
 */
#pragma once
// The records, enumerations and result codes of the Direct3D 9 interface, with the values the
// drawing code and its data (vertex formats, render-state numbers) rely on. They stand with the
// other stand-ins, below the drawing layer (d3d9/), so that the D3DX math and the client's
// rectangles use them without building on it.

#include <cstdint>

#include "platform/ComBase.h"
#include "platform/MainThread.h"
#include "platform/Types.h"

namespace kw {

using D3DCOLOR = uint32_t;  // ARGB, alpha in the top byte; in memory B, G, R, A
// HWND (MainThread.h) names an X11 Window when handed to Direct3D.
using HMONITOR = uintptr_t;
using RECT = TRect;
using POINT = TPoint;

// Each channel is cut to its low eight bits, not clamped, so 256 becomes 0 and a channel out of
// range cannot spill into its neighbour. For example (0x80, 0xFF, 0x40, 0x20) gives 0x80FF4020.
constexpr D3DCOLOR D3DCOLOR_ARGB(uint32_t a, uint32_t r, uint32_t g, uint32_t b) {
    return ((a & 0xFF) << 24) | ((r & 0xFF) << 16) | ((g & 0xFF) << 8) | (b & 0xFF);
}
// Alpha is set to 0xFF rather than left 0, so the colour stays opaque when blended by source
// alpha: (255, 0, 0) gives 0xFFFF0000.
constexpr D3DCOLOR D3DCOLOR_XRGB(uint32_t r, uint32_t g, uint32_t b) { return D3DCOLOR_ARGB(0xFF, r, g, b); }

// ---- Result codes
constexpr HRESULT MakeD3DHResult(uint32_t code) { return static_cast<HRESULT>(0x88760000u | code); }
constexpr HRESULT D3D_OK = S_OK;
// The decimal code lands in the low 16 bits: 2072 is 0x818, giving 0x88760818. The top bit is set,
// so the HRESULT is negative and counts as a failure. A code above 0xFFFF would run into the upper
// half.
constexpr HRESULT D3DERR_WRONGTEXTUREFORMAT = MakeD3DHResult(2072);
constexpr HRESULT D3DERR_UNSUPPORTEDCOLOROPERATION = MakeD3DHResult(2073);
constexpr HRESULT D3DERR_UNSUPPORTEDCOLORARG = MakeD3DHResult(2074);
constexpr HRESULT D3DERR_UNSUPPORTEDALPHAOPERATION = MakeD3DHResult(2075);
constexpr HRESULT D3DERR_TOOMANYOPERATIONS = MakeD3DHResult(2077);
constexpr HRESULT D3DERR_CONFLICTINGTEXTUREFILTER = MakeD3DHResult(2078);
constexpr HRESULT D3DERR_UNSUPPORTEDFACTORVALUE = MakeD3DHResult(2079);
constexpr HRESULT D3DERR_CONFLICTINGRENDERSTATE = MakeD3DHResult(2081);
constexpr HRESULT D3DERR_UNSUPPORTEDTEXTUREFILTER = MakeD3DHResult(2082);
constexpr HRESULT D3DERR_DRIVERINTERNALERROR = MakeD3DHResult(2087);
constexpr HRESULT D3DERR_NOTFOUND = MakeD3DHResult(2150);
constexpr HRESULT D3DERR_MOREDATA = MakeD3DHResult(2151);
// A lost device cannot be reset yet and the caller has to wait; D3DERR_DEVICENOTRESET, the next
// code, says that it can now be reset. The two need different handling.
constexpr HRESULT D3DERR_DEVICELOST = MakeD3DHResult(2152);
constexpr HRESULT D3DERR_DEVICENOTRESET = MakeD3DHResult(2153);
constexpr HRESULT D3DERR_NOTAVAILABLE = MakeD3DHResult(2154);
constexpr HRESULT D3DERR_OUTOFVIDEOMEMORY = MakeD3DHResult(380);
constexpr HRESULT D3DERR_INVALIDDEVICE = MakeD3DHResult(2155);
constexpr HRESULT D3DERR_INVALIDCALL = MakeD3DHResult(2156);  // 0x8876086C
constexpr HRESULT D3DERR_DRIVERINVALIDCALL = MakeD3DHResult(2157);
// Tells that the resource is still busy, so the same call may succeed later, although the value
// tests as a failure like the others.
constexpr HRESULT D3DERR_WASSTILLDRAWING = MakeD3DHResult(540);
// The top bit is clear, so this is a success code and MakeD3DHResult, which sets that bit, cannot
// build it. A test for failure lets it pass, while a comparison with D3D_OK does not match.
constexpr HRESULT D3DOK_NOAUTOGEN = static_cast<HRESULT>(0x0876086Fu);
constexpr HRESULT D3DXERR_INVALIDDATA = static_cast<HRESULT>(0x88760B59u);

// ---- Formats
using D3DFORMAT = uint32_t;
// The first character goes into the lowest byte, so on a little-endian machine the code reads in
// order in memory. The cast to uint8_t comes first because char may be signed: a character above
// 0x7F would otherwise be sign-extended and fill the higher bytes with ones.
constexpr D3DFORMAT MAKEFOURCC(char a, char b, char c, char d) {
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) | (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8) |
           (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16) | (static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24);
}
constexpr D3DFORMAT D3DFMT_UNKNOWN = 0;
// The uncompressed colour names list channels from the highest bit down, the reverse of their byte
// order in little-endian memory. This one takes three bytes a pixel: B, G, R.
constexpr D3DFORMAT D3DFMT_R8G8B8 = 20;
// Same layout as D3DCOLOR, so a packed colour can be stored as a pixel unchanged.
constexpr D3DFORMAT D3DFMT_A8R8G8B8 = 21;
// The top byte is present but carries no alpha, so a pixel still takes four bytes.
constexpr D3DFORMAT D3DFMT_X8R8G8B8 = 22;
constexpr D3DFORMAT D3DFMT_R5G6B5 = 23;
constexpr D3DFORMAT D3DFMT_X1R5G5B5 = 24;
constexpr D3DFORMAT D3DFMT_A1R5G5B5 = 25;
constexpr D3DFORMAT D3DFMT_A4R4G4B4 = 26;
constexpr D3DFORMAT D3DFMT_A8 = 28;
// Red and blue change places against D3DFMT_A8R8G8B8: the bytes in memory are R, G, B, A.
constexpr D3DFORMAT D3DFMT_A8B8G8R8 = 32;
constexpr D3DFORMAT D3DFMT_X8B8G8R8 = 33;
constexpr D3DFORMAT D3DFMT_L8 = 50;
constexpr D3DFORMAT D3DFMT_D16 = 80;
// 24 bits of depth and 8 of stencil; D3DFMT_D24X8 has the same size but no stencil, so stencil
// states need this one.
constexpr D3DFORMAT D3DFMT_D24S8 = 75;
constexpr D3DFORMAT D3DFMT_D24X8 = 77;
// Two bytes an index, so it reaches vertex 65535 at most; larger meshes need D3DFMT_INDEX32.
constexpr D3DFORMAT D3DFMT_INDEX16 = 101;
constexpr D3DFORMAT D3DFMT_INDEX32 = 102;
// From here the formats are character codes, far too large to index a table the way the small
// numbers above could.
constexpr D3DFORMAT D3DFMT_YUY2 = MAKEFOURCC('Y', 'U', 'Y', '2');  // 0x32595559
constexpr D3DFORMAT D3DFMT_UYVY = MAKEFOURCC('U', 'Y', 'V', 'Y');
// Planar, with the V plane before the U plane; D3DFMT_NV12 instead keeps U and V interleaved in
// one plane after Y.
constexpr D3DFORMAT D3DFMT_YV12 = MAKEFOURCC('Y', 'V', '1', '2');  // 0x32315659
constexpr D3DFORMAT D3DFMT_NV12 = MAKEFOURCC('N', 'V', '1', '2');
// Stored as blocks of 4 by 4 pixels, 8 bytes each, so a locked row is a row of blocks: a width of
// 16 takes 4 blocks, or 32 bytes.
constexpr D3DFORMAT D3DFMT_DXT1 = MAKEFOURCC('D', 'X', 'T', '1');

// ---- Enumerations
using D3DDEVTYPE = uint32_t;
constexpr D3DDEVTYPE D3DDEVTYPE_HAL = 1;
constexpr D3DDEVTYPE D3DDEVTYPE_REF = 2;
constexpr D3DDEVTYPE D3DDEVTYPE_SW = 3;
constexpr D3DDEVTYPE D3DDEVTYPE_NULLREF = 4;

using D3DRESOURCETYPE = uint32_t;
constexpr D3DRESOURCETYPE D3DRTYPE_SURFACE = 1;
constexpr D3DRESOURCETYPE D3DRTYPE_VOLUME = 2;
constexpr D3DRESOURCETYPE D3DRTYPE_TEXTURE = 3;
constexpr D3DRESOURCETYPE D3DRTYPE_VOLUMETEXTURE = 4;
constexpr D3DRESOURCETYPE D3DRTYPE_CUBETEXTURE = 5;
constexpr D3DRESOURCETYPE D3DRTYPE_VERTEXBUFFER = 6;
constexpr D3DRESOURCETYPE D3DRTYPE_INDEXBUFFER = 7;

using D3DPOOL = uint32_t;
// Resources in the default pool must be released before a device reset and made again after it;
// those in the managed pool survive, as the runtime keeps a copy.
constexpr D3DPOOL D3DPOOL_DEFAULT = 0;
constexpr D3DPOOL D3DPOOL_MANAGED = 1;
constexpr D3DPOOL D3DPOOL_SYSTEMMEM = 2;
constexpr D3DPOOL D3DPOOL_SCRATCH = 3;

constexpr uint32_t D3DUSAGE_RENDERTARGET = 0x1;
constexpr uint32_t D3DUSAGE_DEPTHSTENCIL = 0x2;
constexpr uint32_t D3DUSAGE_WRITEONLY = 0x8;
constexpr uint32_t D3DUSAGE_DYNAMIC = 0x200;
constexpr uint32_t D3DUSAGE_AUTOGENMIPMAP = 0x400;

// These bits combine. For dynamic buffers, D3DLOCK_DISCARD gives up the old contents and
// D3DLOCK_NOOVERWRITE promises to leave data already in use alone; both spare a wait for the
// device.
constexpr uint32_t D3DLOCK_READONLY = 0x10;
constexpr uint32_t D3DLOCK_DISCARD = 0x2000;
constexpr uint32_t D3DLOCK_NOOVERWRITE = 0x1000;
constexpr uint32_t D3DLOCK_NOSYSLOCK = 0x800;
constexpr uint32_t D3DLOCK_NO_DIRTY_UPDATE = 0x8000;

using D3DMULTISAMPLE_TYPE = uint32_t;
constexpr D3DMULTISAMPLE_TYPE D3DMULTISAMPLE_NONE = 0;

using D3DSWAPEFFECT = uint32_t;
// Numbering starts at 1, so the 0 that D3DPRESENT_PARAMETERS starts with names no swap effect.
constexpr D3DSWAPEFFECT D3DSWAPEFFECT_DISCARD = 1;
constexpr D3DSWAPEFFECT D3DSWAPEFFECT_FLIP = 2;
constexpr D3DSWAPEFFECT D3DSWAPEFFECT_COPY = 3;

constexpr uint32_t D3DPRESENTFLAG_LOCKABLE_BACKBUFFER = 0x1;
constexpr uint32_t D3DPRESENT_INTERVAL_DEFAULT = 0;
constexpr uint32_t D3DPRESENT_INTERVAL_ONE = 1;
constexpr uint32_t D3DPRESENT_INTERVAL_IMMEDIATE = 0x80000000u;

// Creation flags combine, but software and hardware vertex processing exclude each other, and
// D3DCREATE_PUREDEVICE goes with the hardware one only.
constexpr uint32_t D3DCREATE_FPU_PRESERVE = 0x2;
constexpr uint32_t D3DCREATE_MULTITHREADED = 0x4;
constexpr uint32_t D3DCREATE_PUREDEVICE = 0x10;
constexpr uint32_t D3DCREATE_SOFTWARE_VERTEXPROCESSING = 0x20;
constexpr uint32_t D3DCREATE_HARDWARE_VERTEXPROCESSING = 0x40;

constexpr uint32_t D3DADAPTER_DEFAULT = 0;
constexpr uint32_t D3D_SDK_VERSION = 32;
constexpr uint32_t D3D_SDK_VERSION_DEBUG = 0x80000020u;

using D3DBACKBUFFER_TYPE = uint32_t;
constexpr D3DBACKBUFFER_TYPE D3DBACKBUFFER_TYPE_MONO = 0;

using D3DTEXTUREFILTERTYPE = uint32_t;
// As the mip filter this turns mipmapping off, so that only one level is sampled.
constexpr D3DTEXTUREFILTERTYPE D3DTEXF_NONE = 0;
constexpr D3DTEXTUREFILTERTYPE D3DTEXF_POINT = 1;
constexpr D3DTEXTUREFILTERTYPE D3DTEXF_LINEAR = 2;
constexpr D3DTEXTUREFILTERTYPE D3DTEXF_ANISOTROPIC = 3;

using D3DPRIMITIVETYPE = uint32_t;
// Draw calls count primitives, not vertices: two triangles take 6 vertices as a list but 4 as a
// strip or fan.
constexpr D3DPRIMITIVETYPE D3DPT_POINTLIST = 1;
constexpr D3DPRIMITIVETYPE D3DPT_LINELIST = 2;
constexpr D3DPRIMITIVETYPE D3DPT_LINESTRIP = 3;
constexpr D3DPRIMITIVETYPE D3DPT_TRIANGLELIST = 4;
constexpr D3DPRIMITIVETYPE D3DPT_TRIANGLESTRIP = 5;
constexpr D3DPRIMITIVETYPE D3DPT_TRIANGLEFAN = 6;

// Flexible vertex format bits.
constexpr uint32_t D3DFVF_XYZ = 0x002;
// The position is already in screen space, so the transforms are skipped for such vertices.
constexpr uint32_t D3DFVF_XYZRHW = 0x004;
// The position kind is a number held in these bits, not a set of flags. Mask first and then
// compare for equality.
constexpr uint32_t D3DFVF_POSITION_MASK = 0x400E;
constexpr uint32_t D3DFVF_NORMAL = 0x010;
constexpr uint32_t D3DFVF_PSIZE = 0x020;
constexpr uint32_t D3DFVF_DIFFUSE = 0x040;
constexpr uint32_t D3DFVF_SPECULAR = 0x080;
// A count, not flags: (fvf & mask) >> shift gives 2 for D3DFVF_TEX2. Combining TEX1 with TEX2
// would give 0x300, three sets.
constexpr uint32_t D3DFVF_TEXCOUNT_MASK = 0xF00;
constexpr uint32_t D3DFVF_TEXCOUNT_SHIFT = 8;
constexpr uint32_t D3DFVF_TEX0 = 0x000;
constexpr uint32_t D3DFVF_TEX1 = 0x100;
constexpr uint32_t D3DFVF_TEX2 = 0x200;
// Coordinate size of texture set i: 2 floats unless said otherwise.
constexpr uint32_t D3DFVF_TEXCOORDSIZE3(uint32_t i) { return 1u << (i * 2 + 16); }
// Each texture set owns two bits from bit 16 up, so set 1 gives 2 << 18, or 0x80000. The index
// must stay below 8; at 8 the shift would reach 32, which is undefined for a 32-bit value.
constexpr uint32_t D3DFVF_TEXCOORDSIZE4(uint32_t i) { return 2u << (i * 2 + 16); }
// The two-bit code is not the number of floats: 0 means two, 1 three, 2 four and 3 one.
constexpr uint32_t D3DFVF_TEXCOORDSIZE1(uint32_t i) { return 3u << (i * 2 + 16); }

using D3DTRANSFORMSTATETYPE = uint32_t;
constexpr D3DTRANSFORMSTATETYPE D3DTS_VIEW = 2;
constexpr D3DTRANSFORMSTATETYPE D3DTS_PROJECTION = 3;
// Later texture stages follow by adding the stage number, so stage 1 is 17.
constexpr D3DTRANSFORMSTATETYPE D3DTS_TEXTURE0 = 16;
constexpr D3DTRANSFORMSTATETYPE D3DTS_WORLD = 256;

using D3DRENDERSTATETYPE = uint32_t;
constexpr D3DRENDERSTATETYPE D3DRS_ZENABLE = 7;
constexpr D3DRENDERSTATETYPE D3DRS_FILLMODE = 8;
constexpr D3DRENDERSTATETYPE D3DRS_SHADEMODE = 9;
constexpr D3DRENDERSTATETYPE D3DRS_ZWRITEENABLE = 14;
constexpr D3DRENDERSTATETYPE D3DRS_ALPHATESTENABLE = 15;
constexpr D3DRENDERSTATETYPE D3DRS_LASTPIXEL = 16;
constexpr D3DRENDERSTATETYPE D3DRS_SRCBLEND = 19;
constexpr D3DRENDERSTATETYPE D3DRS_DESTBLEND = 20;
constexpr D3DRENDERSTATETYPE D3DRS_CULLMODE = 22;
constexpr D3DRENDERSTATETYPE D3DRS_ZFUNC = 23;
// Compared with the pixel's alpha through D3DRS_ALPHAFUNC, on a scale of 0 to 255.
constexpr D3DRENDERSTATETYPE D3DRS_ALPHAREF = 24;
constexpr D3DRENDERSTATETYPE D3DRS_ALPHAFUNC = 25;
constexpr D3DRENDERSTATETYPE D3DRS_DITHERENABLE = 26;
constexpr D3DRENDERSTATETYPE D3DRS_ALPHABLENDENABLE = 27;
constexpr D3DRENDERSTATETYPE D3DRS_FOGENABLE = 28;
constexpr D3DRENDERSTATETYPE D3DRS_SPECULARENABLE = 29;
constexpr D3DRENDERSTATETYPE D3DRS_STENCILENABLE = 52;
constexpr D3DRENDERSTATETYPE D3DRS_STENCILFAIL = 53;
constexpr D3DRENDERSTATETYPE D3DRS_STENCILZFAIL = 54;
constexpr D3DRENDERSTATETYPE D3DRS_STENCILPASS = 55;
constexpr D3DRENDERSTATETYPE D3DRS_STENCILFUNC = 56;
// The stencil test compares this value with the stored one after both are masked by
// D3DRS_STENCILMASK; D3DRS_STENCILWRITEMASK limits only the bits written.
constexpr D3DRENDERSTATETYPE D3DRS_STENCILREF = 57;
constexpr D3DRENDERSTATETYPE D3DRS_STENCILMASK = 58;
constexpr D3DRENDERSTATETYPE D3DRS_STENCILWRITEMASK = 59;
// The constant colour that a texture stage reads through D3DTA_TFACTOR.
constexpr D3DRENDERSTATETYPE D3DRS_TEXTUREFACTOR = 60;
constexpr D3DRENDERSTATETYPE D3DRS_CLIPPING = 136;
constexpr D3DRENDERSTATETYPE D3DRS_LIGHTING = 137;
constexpr D3DRENDERSTATETYPE D3DRS_COLORVERTEX = 141;
// Takes the bit pattern of a float, not a converted integer: a size of 1.0 is passed as
// 0x3F800000.
constexpr D3DRENDERSTATETYPE D3DRS_POINTSIZE = 154;
constexpr D3DRENDERSTATETYPE D3DRS_MULTISAMPLEANTIALIAS = 161;
constexpr D3DRENDERSTATETYPE D3DRS_COLORWRITEENABLE = 168;
constexpr D3DRENDERSTATETYPE D3DRS_BLENDOP = 171;
constexpr D3DRENDERSTATETYPE D3DRS_SCISSORTESTENABLE = 174;
constexpr D3DRENDERSTATETYPE D3DRS_ANTIALIASEDLINEENABLE = 176;
constexpr D3DRENDERSTATETYPE D3DRS_TWOSIDEDSTENCILMODE = 185;
// While this is off, alpha is blended with the same factors and operation as colour, and the three
// states that follow have no effect.
constexpr D3DRENDERSTATETYPE D3DRS_SEPARATEALPHABLENDENABLE = 206;
constexpr D3DRENDERSTATETYPE D3DRS_SRCBLENDALPHA = 207;
constexpr D3DRENDERSTATETYPE D3DRS_DESTBLENDALPHA = 208;
constexpr D3DRENDERSTATETYPE D3DRS_BLENDOPALPHA = 209;
// Sizes an array indexed by state number; the numbers have gaps, so many of its slots match no
// name above.
constexpr uint32_t D3DRS_COUNT = 210;  // one past the highest render state

constexpr uint32_t D3DZB_FALSE = 0;
constexpr uint32_t D3DZB_TRUE = 1;
constexpr uint32_t D3DFILL_POINT = 1;
constexpr uint32_t D3DFILL_WIREFRAME = 2;
constexpr uint32_t D3DFILL_SOLID = 3;
// The cull modes name the winding that is dropped, not the one that is drawn.
constexpr uint32_t D3DCULL_NONE = 1;
constexpr uint32_t D3DCULL_CW = 2;
constexpr uint32_t D3DCULL_CCW = 3;

// The new value stands on the left: D3DCMP_LESS passes when the new depth is below the stored one.
constexpr uint32_t D3DCMP_NEVER = 1;
constexpr uint32_t D3DCMP_LESS = 2;
constexpr uint32_t D3DCMP_EQUAL = 3;
constexpr uint32_t D3DCMP_LESSEQUAL = 4;
constexpr uint32_t D3DCMP_GREATER = 5;
constexpr uint32_t D3DCMP_NOTEQUAL = 6;
constexpr uint32_t D3DCMP_GREATEREQUAL = 7;
constexpr uint32_t D3DCMP_ALWAYS = 8;

// The caps bit of a factor is 1 << (factor - 1): D3DBLEND_SRCALPHA is 5, and
// D3DPBLENDCAPS_SRCALPHA is 0x10. Plain transparency pairs SRCALPHA with INVSRCALPHA, so an alpha
// of 0.25 gives a quarter of the source and three quarters of the target.
constexpr uint32_t D3DBLEND_ZERO = 1;
constexpr uint32_t D3DBLEND_ONE = 2;
constexpr uint32_t D3DBLEND_SRCCOLOR = 3;
constexpr uint32_t D3DBLEND_INVSRCCOLOR = 4;
constexpr uint32_t D3DBLEND_SRCALPHA = 5;
constexpr uint32_t D3DBLEND_INVSRCALPHA = 6;
constexpr uint32_t D3DBLEND_DESTALPHA = 7;
constexpr uint32_t D3DBLEND_INVDESTALPHA = 8;
constexpr uint32_t D3DBLEND_DESTCOLOR = 9;
constexpr uint32_t D3DBLEND_INVDESTCOLOR = 10;
constexpr uint32_t D3DBLEND_SRCALPHASAT = 11;
constexpr uint32_t D3DBLEND_BLENDFACTOR = 14;
constexpr uint32_t D3DBLEND_INVBLENDFACTOR = 15;

constexpr uint32_t D3DBLENDOP_ADD = 1;
// Source minus target; D3DBLENDOP_REVSUBTRACT takes target minus source.
constexpr uint32_t D3DBLENDOP_SUBTRACT = 2;
constexpr uint32_t D3DBLENDOP_REVSUBTRACT = 3;
constexpr uint32_t D3DBLENDOP_MIN = 4;
constexpr uint32_t D3DBLENDOP_MAX = 5;

constexpr uint32_t D3DSTENCILOP_KEEP = 1;
constexpr uint32_t D3DSTENCILOP_ZERO = 2;
constexpr uint32_t D3DSTENCILOP_REPLACE = 3;
// The SAT operations stop at the ends of the range, while INCR and DECR wrap: with 8 bits, 255
// goes to 255 here but to 0 with D3DSTENCILOP_INCR.
constexpr uint32_t D3DSTENCILOP_INCRSAT = 4;
constexpr uint32_t D3DSTENCILOP_DECRSAT = 5;
constexpr uint32_t D3DSTENCILOP_INVERT = 6;
constexpr uint32_t D3DSTENCILOP_INCR = 7;
constexpr uint32_t D3DSTENCILOP_DECR = 8;

// Combined into D3DRS_COLORWRITEENABLE; all four make 15, and 0 leaves the colour target
// untouched.
constexpr uint32_t D3DCOLORWRITEENABLE_RED = 1;
constexpr uint32_t D3DCOLORWRITEENABLE_GREEN = 2;
constexpr uint32_t D3DCOLORWRITEENABLE_BLUE = 4;
constexpr uint32_t D3DCOLORWRITEENABLE_ALPHA = 8;

using D3DTEXTURESTAGESTATETYPE = uint32_t;
constexpr D3DTEXTURESTAGESTATETYPE D3DTSS_COLOROP = 1;
constexpr D3DTEXTURESTAGESTATETYPE D3DTSS_COLORARG1 = 2;
constexpr D3DTEXTURESTAGESTATETYPE D3DTSS_COLORARG2 = 3;
constexpr D3DTEXTURESTAGESTATETYPE D3DTSS_ALPHAOP = 4;
constexpr D3DTEXTURESTAGESTATETYPE D3DTSS_ALPHAARG1 = 5;
constexpr D3DTEXTURESTAGESTATETYPE D3DTSS_ALPHAARG2 = 6;
constexpr D3DTEXTURESTAGESTATETYPE D3DTSS_TEXCOORDINDEX = 11;
constexpr D3DTEXTURESTAGESTATETYPE D3DTSS_TEXTURETRANSFORMFLAGS = 24;
constexpr uint32_t D3DTSS_COUNT = 33;

// As the colour operation of a stage, this ends the chain: the later stages are not run either.
constexpr uint32_t D3DTOP_DISABLE = 1;
constexpr uint32_t D3DTOP_SELECTARG1 = 2;
constexpr uint32_t D3DTOP_SELECTARG2 = 3;
constexpr uint32_t D3DTOP_MODULATE = 4;
constexpr uint32_t D3DTOP_MODULATE2X = 5;
constexpr uint32_t D3DTOP_MODULATE4X = 6;
constexpr uint32_t D3DTOP_ADD = 7;
// Adds the arguments and takes away 0.5, so a texture value of 0.5 changes nothing.
constexpr uint32_t D3DTOP_ADDSIGNED = 8;
constexpr uint32_t D3DTOP_SUBTRACT = 10;

constexpr uint32_t D3DTA_DIFFUSE = 0;
constexpr uint32_t D3DTA_CURRENT = 1;
constexpr uint32_t D3DTA_TEXTURE = 2;
constexpr uint32_t D3DTA_TFACTOR = 3;
constexpr uint32_t D3DTA_SPECULAR = 4;
// A modifier to be combined with one of the sources above: D3DTA_TEXTURE with it is 0x12 and reads
// one minus the texture value.
constexpr uint32_t D3DTA_COMPLEMENT = 0x10;
constexpr uint32_t D3DTA_ALPHAREPLICATE = 0x20;

using D3DSAMPLERSTATETYPE = uint32_t;
constexpr D3DSAMPLERSTATETYPE D3DSAMP_ADDRESSU = 1;
constexpr D3DSAMPLERSTATETYPE D3DSAMP_ADDRESSV = 2;
constexpr D3DSAMPLERSTATETYPE D3DSAMP_ADDRESSW = 3;
constexpr D3DSAMPLERSTATETYPE D3DSAMP_BORDERCOLOR = 4;
constexpr D3DSAMPLERSTATETYPE D3DSAMP_MAGFILTER = 5;
constexpr D3DSAMPLERSTATETYPE D3DSAMP_MINFILTER = 6;
constexpr D3DSAMPLERSTATETYPE D3DSAMP_MIPFILTER = 7;
// Like the point size, a float passed by its bit pattern.
constexpr D3DSAMPLERSTATETYPE D3DSAMP_MIPMAPLODBIAS = 8;
// The index of the largest level that may be used, so 0 allows the full-size image and higher
// numbers drop the big levels.
constexpr D3DSAMPLERSTATETYPE D3DSAMP_MAXMIPLEVEL = 9;
constexpr D3DSAMPLERSTATETYPE D3DSAMP_MAXANISOTROPY = 10;
constexpr uint32_t D3DSAMP_COUNT = 14;

constexpr uint32_t D3DTADDRESS_WRAP = 1;
constexpr uint32_t D3DTADDRESS_MIRROR = 2;
constexpr uint32_t D3DTADDRESS_CLAMP = 3;
constexpr uint32_t D3DTADDRESS_BORDER = 4;

// The flags choose which buffers a clear touches; asking for stencil needs a depth format that has
// it.
constexpr uint32_t D3DCLEAR_TARGET = 1;
constexpr uint32_t D3DCLEAR_ZBUFFER = 2;
constexpr uint32_t D3DCLEAR_STENCIL = 4;

using D3DSTATEBLOCKTYPE = uint32_t;
constexpr D3DSTATEBLOCKTYPE D3DSBT_ALL = 1;
constexpr D3DSTATEBLOCKTYPE D3DSBT_PIXELSTATE = 2;
constexpr D3DSTATEBLOCKTYPE D3DSBT_VERTEXSTATE = 3;

// ---- Caps bits the probe and the drawing code read
constexpr uint32_t D3DDEVCAPS_HWRASTERIZATION = 0x00080000;
constexpr uint32_t D3DDEVCAPS2_CAN_STRETCHRECT_FROM_TEXTURES = 0x10;
// Bits are only meaningful within their own caps word: 0x100 means one thing in TextureCaps and
// another in TextureFilterCaps. With this bit alone, sizes must be powers of two; with
// D3DPTEXTURECAPS_NONPOW2CONDITIONAL as well, other sizes work under restrictions.
constexpr uint32_t D3DPTEXTURECAPS_POW2 = 0x2;
constexpr uint32_t D3DPTEXTURECAPS_ALPHA = 0x4;
constexpr uint32_t D3DPTEXTURECAPS_NONPOW2CONDITIONAL = 0x100;
constexpr uint32_t D3DPTEXTURECAPS_MIPMAP = 0x4000;
constexpr uint32_t D3DPMISCCAPS_COLORWRITEENABLE = 0x80;
constexpr uint32_t D3DPMISCCAPS_SEPARATEALPHABLEND = 0x20000;
constexpr uint32_t D3DPTFILTERCAPS_MINFPOINT = 0x100;
constexpr uint32_t D3DPTFILTERCAPS_MINFLINEAR = 0x200;
constexpr uint32_t D3DPTFILTERCAPS_MINFANISOTROPIC = 0x400;
constexpr uint32_t D3DPTFILTERCAPS_MIPFPOINT = 0x10000;
constexpr uint32_t D3DPTFILTERCAPS_MIPFLINEAR = 0x20000;
constexpr uint32_t D3DPTFILTERCAPS_MAGFPOINT = 0x1000000;
constexpr uint32_t D3DPTFILTERCAPS_MAGFLINEAR = 0x2000000;
constexpr uint32_t D3DPTFILTERCAPS_MAGFANISOTROPIC = 0x4000000;
constexpr uint32_t D3DPBLENDCAPS_ZERO = 0x1;
constexpr uint32_t D3DPBLENDCAPS_ONE = 0x2;
constexpr uint32_t D3DPBLENDCAPS_SRCALPHA = 0x10;
constexpr uint32_t D3DPBLENDCAPS_INVSRCALPHA = 0x20;
constexpr uint32_t D3DPBLENDCAPS_DESTCOLOR = 0x100;
constexpr uint32_t D3DSTENCILCAPS_KEEP = 0x1;
constexpr uint32_t D3DSTENCILCAPS_REPLACE = 0x4;
constexpr uint32_t D3DPRASTERCAPS_SCISSORTEST = 0x1000000;
// Version 2.0 gives 0xFFFF0200, so versions of one shader kind compare in order as plain numbers.
// Major and minor must each fit in eight bits, or they run into the field above.
constexpr uint32_t D3DPS_VERSION(uint32_t major, uint32_t minor) { return 0xFFFF0000u | (major << 8) | minor; }
// The upper half differs from the pixel shader's, so 3.0 gives 0xFFFE0300 and the two kinds must
// not be compared with each other.
constexpr uint32_t D3DVS_VERSION(uint32_t major, uint32_t minor) { return 0xFFFE0000u | (major << 8) | minor; }

// ---- Records
struct D3DCOLORVALUE {
    float r = 0, g = 0, b = 0, a = 0;
};

struct D3DVECTOR {
    float x = 0, y = 0, z = 0;
};

struct D3DMATRIX {
    // Starts as all zeros, not as the identity, so it has to be filled before use. Direct3D
    // multiplies row vectors, which puts a translation in m[3][0] to m[3][2].
    float m[4][4] = {};
};

struct D3DVIEWPORT9 {
    uint32_t X = 0, Y = 0, Width = 0, Height = 0;
    // The depth range defaults to the full 0 to 1, while the size above defaults to an empty area.
    float MinZ = 0, MaxZ = 1;
};

struct D3DLOCKED_RECT {
    // Bytes from one row to the next, which may exceed the width times the pixel size. Pixel (x,
    // y) of a 32-bit format lies at y * Pitch + x * 4 bytes from pBits.
    int32_t Pitch = 0;
    void* pBits = nullptr;
};

struct D3DSURFACE_DESC {
    D3DFORMAT Format = D3DFMT_UNKNOWN;
    D3DRESOURCETYPE Type = D3DRTYPE_SURFACE;
    uint32_t Usage = 0;
    D3DPOOL Pool = D3DPOOL_DEFAULT;
    D3DMULTISAMPLE_TYPE MultiSampleType = D3DMULTISAMPLE_NONE;
    uint32_t MultiSampleQuality = 0;
    uint32_t Width = 0, Height = 0;
};

struct D3DVERTEXBUFFER_DESC {
    D3DFORMAT Format = D3DFMT_UNKNOWN;
    D3DRESOURCETYPE Type = D3DRTYPE_VERTEXBUFFER;
    uint32_t Usage = 0;
    D3DPOOL Pool = D3DPOOL_DEFAULT;
    uint32_t Size = 0;
    uint32_t FVF = 0;
};

struct D3DDISPLAYMODE {
    uint32_t Width = 0, Height = 0, RefreshRate = 0;
    D3DFORMAT Format = D3DFMT_UNKNOWN;
};

struct D3DPRESENT_PARAMETERS {
    // In windowed mode a width or height of 0 takes the size from the window's client area.
    uint32_t BackBufferWidth = 0;
    uint32_t BackBufferHeight = 0;
    D3DFORMAT BackBufferFormat = D3DFMT_UNKNOWN;
    uint32_t BackBufferCount = 0;
    D3DMULTISAMPLE_TYPE MultiSampleType = D3DMULTISAMPLE_NONE;
    uint32_t MultiSampleQuality = 0;
    D3DSWAPEFFECT SwapEffect = 0;
    HWND hDeviceWindow = 0;
    // The default of 0 means full screen, so a windowed caller must set it.
    BOOL Windowed = 0;
    BOOL EnableAutoDepthStencil = 0;
    // Used only when EnableAutoDepthStencil is set.
    D3DFORMAT AutoDepthStencilFormat = D3DFMT_UNKNOWN;
    uint32_t Flags = 0;
    uint32_t FullScreen_RefreshRateInHz = 0;
    uint32_t PresentationInterval = 0;
};

struct D3DADAPTER_IDENTIFIER9 {
    // The text arrays have fixed sizes that include the closing zero, so a longer name must be cut
    // to 511 characters.
    char Driver[512] = {};
    char Description[512] = {};
    char DeviceName[32] = {};
    int64_t DriverVersion = 0;
    uint32_t VendorId = 0, DeviceId = 0, SubSysId = 0, Revision = 0;
    GUID DeviceIdentifier{};
    uint32_t WHQLLevel = 0;
};

// The members of the caps record the library and its probe read; the rest stay 0.
struct D3DCAPS9 {
    D3DDEVTYPE DeviceType = D3DDEVTYPE_HAL;
    uint32_t AdapterOrdinal = 0;
    uint32_t Caps = 0, Caps2 = 0, Caps3 = 0;
    uint32_t PresentationIntervals = 0;
    uint32_t DevCaps = 0;
    uint32_t PrimitiveMiscCaps = 0;
    uint32_t RasterCaps = 0;
    uint32_t ZCmpCaps = 0;
    uint32_t SrcBlendCaps = 0;
    uint32_t DestBlendCaps = 0;
    uint32_t AlphaCmpCaps = 0;
    uint32_t TextureCaps = 0;
    uint32_t TextureFilterCaps = 0;
    uint32_t StretchRectFilterCaps = 0;
    uint32_t TextureAddressCaps = 0;
    uint32_t MaxTextureWidth = 0, MaxTextureHeight = 0;
    uint32_t MaxTextureAspectRatio = 0;
    uint32_t MaxAnisotropy = 0;
    uint32_t StencilCaps = 0;
    uint32_t MaxTextureBlendStages = 0;
    uint32_t MaxSimultaneousTextures = 0;
    uint32_t MaxPrimitiveCount = 0;
    uint32_t MaxVertexIndex = 0;
    uint32_t MaxStreams = 0;
    // Holds a value in the form D3DVS_VERSION builds. The default 0 is below any of those, so a
    // check for a minimum version fails until this is filled.
    uint32_t VertexShaderVersion = 0;
    uint32_t PixelShaderVersion = 0;
    uint32_t DevCaps2 = 0;
    uint32_t NumSimultaneousRTs = 0;
};

// A region as Present's dirty-region argument carries it: a header and nCount rectangles after it.
struct RGNDATAHEADER {
    // The header's own size: four 32-bit fields make 16 bytes, and rcBound takes the other 16.
    uint32_t dwSize = 32;
    uint32_t iType = 1;  // RDH_RECTANGLES
    uint32_t nCount = 0;
    uint32_t nRgnSize = 0;
    RECT rcBound;
};
struct RGNDATA {
    RGNDATAHEADER rdh;
    // Declared with one byte only to mark where the rectangles start, so the whole must be
    // allocated larger: with 16-byte rectangles, three of them need 32 + 3 * 16 = 80 bytes. Use
    // the header size for this sum, as sizeof(RGNDATA) also counts this byte and its padding.
    char Buffer[1];  // nCount RECTs follow
};

}  // namespace kw
