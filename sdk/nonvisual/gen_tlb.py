#!/usr/bin/env python3
"""Generates the C++ headers of the SDK's type library from its one description.

  gen_tlb.py [--check] DESCRIPTION PUBLIC_HEADER INTERNAL_HEADER

The public header holds the library's identity, the CLSIDs with a table of the coclasses, the
enumerations, the records and the published interfaces with their members in slot order; for C
(and every host that binds through C) it holds the same library as C declarations: function
tables, constants and the platform functions the library exports by C names. The internal header
holds the extension interfaces the library's objects use among themselves.
With --check nothing is written: the run fails when a header differs from what it would write.
"""

import re
import shlex
import sys

GUID_RE = r'\{[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\}'

# Scalar types of the description: their C++ form, size and alignment (x86-64).
SCALARS = {
    'BSTR': ('BSTR', 8, 8), 'LONG': ('LONG', 4, 4), 'ULONG': ('ULONG', 4, 4), 'FLOAT': ('FLOAT', 4, 4),
    'DATE': ('DATE', 8, 8), 'VARIANT_BOOL': ('VARIANT_BOOL', 2, 2), 'GUID': ('GUID', 16, 4),
    'HRESULT': ('HRESULT', 4, 4), 'CHAR': ('CHAR', 1, 1), 'BYTE*': ('BYTE*', 8, 8), 'IUnknown*': ('IUnknown*', 8, 8),
}
# Client-side objects that the extension members hand over (declared elsewhere in the library).
NATIVE_OBJECTS = ('IKWData', 'IKWVideoFrame', 'IKWImage', 'IKWDevice')


class DescError(Exception):
    pass


class Lib:
    def __init__(self):
        self.library = None
        self.coclasses = []
        self.enums = []
        self.records = []
        self.interfaces = []
        self.by_name = {}


def parse(path):
    lib = Lib()
    current = None
    for lineno, raw in enumerate(open(path, encoding='utf-8'), 1):
        line = raw.rstrip('\n')
        if not line.strip() or line.lstrip().startswith('#'):
            continue
        try:
            if line.startswith('  '):
                if current is None:
                    raise DescError('member line outside a block')
                current['items'].append(parse_item(current, line.strip()))
                continue
            words = shlex.split(line)
            kind = words[0]
            if kind == 'library':
                lib.library = {'name': words[1], 'guid': words[2], 'version': words[3], 'lcid': words[4],
                               'help': words[5]}
                current = None
            elif kind == 'coclass':
                extra = dict(w.split('=', 1) for w in words[9:])
                lib.coclasses.append({'name': words[1], 'guid': words[2], 'default': words[3],
                                      'source': None if words[4] == '-' else words[4],
                                      'flags': words[5].split(','),
                                      'factory': None if words[6] == '-' else words[6],
                                      'instancing': None if words[7] == '-' else words[7],
                                      'help': words[8],
                                      'also': extra.get('also')})
                current = None
            elif kind == 'enum':
                current = {'kind': 'enum', 'name': words[1], 'guid': words[2], 'items': []}
                lib.enums.append(current)
            elif kind == 'record':
                current = {'kind': 'record', 'name': words[1], 'guid': words[2], 'size32': int(words[3]),
                           'items': []}
                lib.records.append(current)
            elif kind in ('dual', 'dispinterface', 'callback', 'internal'):
                current = {'kind': kind, 'name': words[1], 'guid': words[2], 'base': words[3],
                           'hidden': 'hidden' in words[4:], 'pinned': 'pinned' in words[4:],
                           'help': next((w for w in words[4:] if w not in ('hidden', 'pinned')), ''), 'items': []}
                lib.interfaces.append(current)
                lib.by_name[current['name']] = current
            else:
                raise DescError('unknown line kind ' + kind)
            if not re.fullmatch(GUID_RE, words[2]):
                raise DescError('bad GUID ' + words[2])
        except (DescError, IndexError, ValueError) as e:
            raise DescError(f'{path}:{lineno}: {e}') from None
    return lib


def parse_item(block, text):
    if block['kind'] == 'enum':
        name, value = [x.strip() for x in text.split('=')]
        return {'name': name, 'value': int(value, 0)}
    if block['kind'] == 'record':
        name, type_, offset = text.split()
        return {'name': name, 'type': type_, 'offset32': int(offset)}
    m = re.fullmatch(r'(-|\d+) (-|-?\d+) (get|put|method|native) (\w+) \((.*)\) -> (.*)', text)
    if not m:
        raise DescError('bad member: ' + text)
    slot, dispid, kind, name, params, result = m.groups()
    flags = []
    rest = result.split()
    if rest[0] == '-':
        result_t = None
        flags = rest[1].split(',') if len(rest) > 1 else []
    else:
        result_t = (rest[0], rest[1])
        flags = rest[2].split(',') if len(rest) > 2 else []
    ps = []
    for p in filter(None, [x.strip() for x in params.split(',')]):
        mode = 'in'
        for prefix in ('out', 'inout', 'ref'):
            if p.startswith(prefix + ' '):
                mode, p = prefix, p[len(prefix) + 1:]
        pname, ptype = [x.strip() for x in p.split(':')]
        ps.append({'mode': mode, 'name': pname, 'type': ptype})
    return {'slot': None if slot == '-' else int(slot), 'dispid': None if dispid == '-' else int(dispid),
            'kind': kind, 'name': name, 'params': ps, 'result': result_t, 'flags': flags}


def check(lib):
    names = {i['name'] for i in lib.interfaces} | {'IUnknown', 'IDispatch'}
    for intf in lib.interfaces:
        if intf['base'] not in names:
            raise DescError(f"{intf['name']}: unknown base {intf['base']}")
    for intf in lib.interfaces:
        if intf['kind'] == 'dispinterface':
            continue
        expected = first_slot(lib, intf)
        for m in intf['items']:
            if m['slot'] != expected:
                raise DescError(f"{intf['name']}.{m['name']}: slot {m['slot']}, expected {expected}")
            expected += 1
    for c in lib.coclasses:
        if c['default'] not in names:
            raise DescError(f"{c['name']}: unknown default interface")


def slot_end(lib, name):
    if name == 'IUnknown':
        return 3
    if name == 'IDispatch':
        return 7
    intf = lib.by_name[name]
    return first_slot(lib, intf) + len(intf['items'])


def first_slot(lib, intf):
    return slot_end(lib, intf['base'])


def cxx_type(lib, t):
    if t in SCALARS:
        return SCALARS[t][0]
    m = re.fullmatch(r'SAFEARRAY\((\w+)\)', t)
    if m:
        return 'SAFEARRAY*'
    if t.endswith('*'):
        return t
    if t in NATIVE_OBJECTS:
        return f'kw::IPtr<kw::{t}>'
    if any(e['name'] == t for e in lib.enums) or any(r['name'] == t for r in lib.records):
        return t
    raise DescError('unknown type ' + t)


def signature(lib, m, keep_names=None):
    if m['kind'] == 'native':
        ret = cxx_type(lib, m['result'][0]) if m['result'] else 'void'
        args = ', '.join(f"{cxx_type(lib, p['type'])} {p['name']}" for p in m['params'])
        return f"virtual {ret} {m['name']}({args}) = 0;"
    args = []
    for p in m['params']:
        t = cxx_type(lib, p['type'])
        if p['mode'] in ('out', 'inout'):
            t += '*'
        elif p['mode'] == 'ref':
            t = 'const ' + t + '*'
        args.append(f"{t} {p['name']}" if keep_names is None or p['name'] in keep_names else t)
    if m['result']:
        args.append(f"{cxx_type(lib, m['result'][0])}* {m['result'][1]}")
    prefix = {'get': 'get_', 'put': 'put_'}.get(m['kind'], '')
    return f"virtual HRESULT {prefix}{m['name']}({', '.join(args)}) = 0;"


def dispatch_table(lib, intf):
    """Every name of the interface and its dual bases, with its DISPID (first occurrence wins)."""
    chain = []
    i = intf
    while i is not None:
        chain.append(i)
        i = lib.by_name.get(i['base'])
    seen = {}
    for i in reversed(chain):
        for m in i['items']:
            if m['dispid'] is not None:
                seen.setdefault(m['name'], m['dispid'])
    return seen


def record_layout(lib, rec):
    offset = 0
    align_max = 1
    fields = []
    for f in rec['items']:
        t = f['type']
        size, align = SCALARS[t][1:] if t in SCALARS else (4, 4)  # enumerations: 32-bit
        offset = (offset + align - 1) // align * align
        fields.append((f, offset))
        offset += size
        align_max = max(align_max, align)
    return fields, (offset + align_max - 1) // align_max * align_max


def emit_interface(lib, intf, out):
    base = intf['base']
    first = first_slot(lib, intf)
    doc = intf['help'] or {'callback': 'Callback interface, implemented by the application.',
                           'dispinterface': 'Event interface, implemented by the application as a sink.',
                           'internal': 'Extension interface used inside the library.'}.get(intf['kind'], '')
    out.append(f"// {doc}" + (' (hidden)' if intf['hidden'] else ''))
    out.append(f"struct {intf['name']} : {base} {{")
    out.append(f"    static constexpr GUID IID = KW_GUID(\"{intf['guid']}\");")
    if intf['kind'] != 'dispinterface':
        out.append(f"    static constexpr int FirstSlot = {first};")
        out.append(f"    static constexpr int SlotCount = {len(intf['items'])};")
    if intf['kind'] in ('dual', 'dispinterface'):
        table = dispatch_table(lib, intf)
        out.append('    static constexpr DispMember DispMembers[] = {')
        for name, dispid in table.items():
            out.append(f'        {{"{name}", {dispid}}},')
        out.append('        {nullptr, DISPID_UNKNOWN}};')
    if intf['kind'] == 'dispinterface':
        for m in intf['items']:
            out.append(f"    // {m['name']}(" + ', '.join(f"{p['name']}: {p['type']}" for p in m['params']) + ')')
            out.append(f"    static constexpr DISPID DISPID_{m['name']} = {m['dispid']};")
    else:
        for m in intf['items']:
            notes = []
            if m['dispid'] is not None:
                notes.append(f"DISPID {m['dispid']}")
            if 'hidden' in m['flags']:
                notes.append('hidden')
            if 'dce' in m['flags']:
                notes.append('default collection element')
            out.append(f"    {signature(lib, m)}  // slot {m['slot']}" + (f"; {', '.join(notes)}" if notes else ''))
    out.append('};')
    if intf['kind'] != 'dispinterface' and base not in ('IUnknown', 'IDispatch'):
        out.append(f"static_assert({intf['name']}::FirstSlot == {base}::FirstSlot + {base}::SlotCount);")
    if intf['pinned']:
        for m in intf['items']:
            out.append(f"// {m['name']} is called across libraries: its slot stays {m['slot']}.")
        out.append(f"static_assert({intf['name']}::FirstSlot == {intf['items'][0]['slot']});")
    out.append(f"inline constexpr GUID IID_{intf['name']} = {intf['name']}::IID;")
    out.append('')


def ordered(lib, kinds):
    done, result = set(), []

    def visit(i):
        if i['name'] in done:
            return
        b = lib.by_name.get(i['base'])
        if b is not None and b['kind'] in kinds:
            visit(b)
        done.add(i['name'])
        result.append(i)

    for i in lib.interfaces:
        if i['kind'] in kinds:
            visit(i)
    return result


# The formatter leaves a generated file as written: a change of layout belongs in this script.
HEAD = ('// Generated by gen_tlb.py from BralvinoVideoSDK.tlbdesc: do not edit; change the description.\n'
        '// clang-format off\n')

# --- The C view

# Scalars of the description in C.
C_SCALARS = {'BSTR': 'BSTR', 'LONG': 'LONG', 'ULONG': 'ULONG', 'FLOAT': 'FLOAT', 'DATE': 'DATE',
             'VARIANT_BOOL': 'VARIANT_BOOL', 'GUID': 'GUID', 'HRESULT': 'HRESULT', 'CHAR': 'CHAR', 'BYTE*': 'BYTE*',
             'IUnknown*': 'IUnknown*'}

# The platform's COM layer as the library exports it by C names (platform/ComCNames.cpp defines them).
C_FUNCTIONS = [
    'BSTR SysAllocString(const OLECHAR* psz);',
    'BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui);',
    'BSTR SysAllocStringByteLen(const char* psz, UINT len);',
    'BOOL SysReAllocString(BSTR* pbstr, const OLECHAR* psz);',
    'BOOL SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len);',
    'void SysFreeString(BSTR bstrString);',
    'UINT SysStringLen(BSTR pbstr);',
    'UINT SysStringByteLen(BSTR pbstr);',
    'void VariantInit(VARIANT* pvarg);',
    'HRESULT VariantClear(VARIANT* pvarg);',
    'HRESULT VariantCopy(VARIANT* pvargDest, const VARIANT* pvargSrc);',
    'SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements);',
    'HRESULT SafeArrayDestroy(SAFEARRAY* psa);',
    'HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt);',
    'HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound);',
    'HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound);',
    'UINT SafeArrayGetDim(SAFEARRAY* psa);',
    'UINT SafeArrayGetElemsize(SAFEARRAY* psa);',
    'HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData);',
    'HRESULT SafeArrayUnaccessData(SAFEARRAY* psa);',
    'HRESULT SetErrorInfo(ULONG dwReserved, IErrorInfo* perrinfo);',
    'HRESULT GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo);',
    'DWORD GetLastError(void);',
    'void SetLastError(DWORD dwErrCode);',
    'HRESULT CoCreateInstance(const CLSID* rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, const IID* riid, void** ppv);',
    'HRESULT CoGetClassObject(const CLSID* rclsid, DWORD dwClsContext, void* pvReserved, const IID* riid, void** ppv);',
    'HRESULT DllGetClassObject(const CLSID* rclsid, const IID* riid, void** ppv);',
    'HRESULT DllCanUnloadNow(void);',
]

C_PRELUDE = r'''#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define KW_C_UNUSED __attribute__((unused))
#else
#define KW_C_UNUSED
#endif

typedef uint8_t BYTE;
typedef int8_t CHAR;
typedef uint16_t USHORT;
typedef uint16_t WORD;
typedef int16_t SHORT;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef uint32_t DWORD;
typedef uint32_t UINT;
typedef int32_t INT;
typedef int32_t BOOL;
typedef float FLOAT;
typedef double DOUBLE;
typedef double DATE; /* days since 1899-12-30 */
typedef uint32_t LCID;
typedef int32_t DISPID;
typedef uint16_t VARTYPE;
typedef int16_t VARIANT_BOOL;
typedef int32_t HRESULT;
typedef uint16_t OLECHAR; /* UTF-16 */
typedef OLECHAR* LPOLESTR;
typedef OLECHAR* BSTR; /* the text of a length-prefixed string; NULL is the empty string */
#define VARIANT_TRUE ((VARIANT_BOOL)-1)
#define VARIANT_FALSE ((VARIANT_BOOL)0)

typedef struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
} GUID;
typedef GUID IID;
typedef GUID CLSID;

#define SUCCEEDED(hr) ((HRESULT)(hr) >= 0)
#define FAILED(hr) ((HRESULT)(hr) < 0)
#define S_OK ((HRESULT)0)
#define S_FALSE ((HRESULT)1)
#define E_NOTIMPL ((HRESULT)0x80004001u)
#define E_NOINTERFACE ((HRESULT)0x80004002u)
#define E_POINTER ((HRESULT)0x80004003u)
#define E_FAIL ((HRESULT)0x80004005u)
#define E_UNEXPECTED ((HRESULT)0x8000FFFFu)
#define E_OUTOFMEMORY ((HRESULT)0x8007000Eu)
#define E_INVALIDARG ((HRESULT)0x80070057u)
#define CLASS_E_NOAGGREGATION ((HRESULT)0x80040110u)
#define CLASS_E_CLASSNOTAVAILABLE ((HRESULT)0x80040111u)
#define CLSCTX_INPROC_SERVER 1u

enum {
    VT_EMPTY = 0, VT_NULL = 1, VT_I2 = 2, VT_I4 = 3, VT_R4 = 4, VT_R8 = 5, VT_DATE = 7, VT_BSTR = 8,
    VT_DISPATCH = 9, VT_ERROR = 10, VT_BOOL = 11, VT_UNKNOWN = 13, VT_I1 = 16, VT_UI1 = 17, VT_UI4 = 19,
    VT_ARRAY = 0x2000, VT_BYREF = 0x4000
};

/* Named once whichever of this header and ComVariant.h comes first: C99 refuses a typedef given twice. */
#ifndef KW_C_COM_TYPEDEFS
#define KW_C_COM_TYPEDEFS
typedef struct IUnknown IUnknown;
typedef struct IDispatch IDispatch;
typedef struct SAFEARRAY SAFEARRAY;
#endif
typedef struct ITypeInfo ITypeInfo; /* not provided: GetTypeInfo answers E_NOTIMPL */

typedef struct SAFEARRAYBOUND {
    ULONG cElements;
    LONG lLbound;
} SAFEARRAYBOUND;

struct SAFEARRAY {
    USHORT cDims;
    USHORT fFeatures;
    ULONG cbElements;
    ULONG cLocks;
    void* pvData;
    SAFEARRAYBOUND rgsabound[1];
};

#include "platform/ComVariant.h"

typedef struct DISPPARAMS {
    VARIANTARG* rgvarg; /* arguments in reverse order */
    DISPID* rgdispidNamedArgs;
    UINT cArgs;
    UINT cNamedArgs;
} DISPPARAMS;

typedef struct EXCEPINFO {
    WORD wCode;
    WORD wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    DWORD dwHelpContext;
    void* pvReserved;
    HRESULT (*pfnDeferredFillIn)(struct EXCEPINFO*);
    HRESULT scode;
} EXCEPINFO;

'''


# The platform's interfaces the C view needs: (name, IID, own members after IUnknown's or IDispatch's).
C_PLATFORM_INTERFACES = [
    ('IUnknown', '{00000000-0000-0000-C000-000000000046}', []),
    ('IDispatch', '{00020400-0000-0000-C000-000000000046}', []),
    ('IErrorInfo', '{1CF2B120-547D-101B-8E65-08002B2BD119}',
     ['HRESULT (*GetGUID)({0}* This, GUID* pGUID);', 'HRESULT (*GetSource)({0}* This, BSTR* pBstrSource);',
      'HRESULT (*GetDescription)({0}* This, BSTR* pBstrDescription);',
      'HRESULT (*GetHelpFile)({0}* This, BSTR* pBstrHelpFile);',
      'HRESULT (*GetHelpContext)({0}* This, DWORD* pdwHelpContext);']),
    ('IClassFactory', '{00000001-0000-0000-C000-000000000046}',
     ['HRESULT (*CreateInstance)({0}* This, IUnknown* pUnkOuter, const IID* riid, void** ppvObject);',
      'HRESULT (*LockServer)({0}* This, BOOL fLock);']),
]
C_UNKNOWN_MEMBERS = ['HRESULT (*QueryInterface)({0}* This, const IID* riid, void** ppvObject);',
                     'ULONG (*AddRef)({0}* This);', 'ULONG (*Release)({0}* This);']
C_DISPATCH_MEMBERS = [
    'HRESULT (*GetTypeInfoCount)({0}* This, UINT* pctinfo);',
    'HRESULT (*GetTypeInfo)({0}* This, UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo);',
    'HRESULT (*GetIDsOfNames)({0}* This, const IID* riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId);',
    'HRESULT (*Invoke)({0}* This, DISPID dispIdMember, const IID* riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams, '
    'VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr);']


def c_table(name, guid, dispatch, members):
    """An interface of the C view: its function table (IUnknown's, IDispatch's when it is a
    dispatch interface, then the members given, in slot order), the struct and its IID."""
    lines = [m.format(name) for m in C_UNKNOWN_MEMBERS + (C_DISPATCH_MEMBERS if dispatch else [])] + members
    return ([f"typedef struct {name}Vtbl {{"] + ['    ' + line for line in lines] +
            [f"}} {name}Vtbl;", f"struct {name} {{", f"    const {name}Vtbl* lpVtbl;", '};',
             f"static const IID IID_{name} KW_C_UNUSED = {c_guid(guid)};"])


def c_platform_interfaces():
    out = []
    for name, guid, members in C_PLATFORM_INTERFACES:
        if name != 'IUnknown' and name != 'IDispatch':
            out.append(f"typedef struct {name} {name};")
        out.extend(c_table(name, guid, name == 'IDispatch', [m.format(name) for m in members]))
        out.append('')
    return out


def c_guid(text):
    h = text.strip('{}').replace('-', '')
    d4 = ', '.join('0x' + h[16 + 2 * i:18 + 2 * i] for i in range(8))
    return f"{{0x{h[0:8]}, 0x{h[8:12]}, 0x{h[12:16]}, {{{d4}}}}}"


def c_type(lib, t):
    if t in C_SCALARS:
        return C_SCALARS[t]
    if re.fullmatch(r'SAFEARRAY\((\w+)\)', t):
        return 'SAFEARRAY*'
    if t.endswith('*'):
        return t
    if any(e['name'] == t for e in lib.enums) or any(r['name'] == t for r in lib.records):
        return t
    raise DescError('unknown type for C ' + t)


def c_member(lib, owner, m):
    args = [f"{owner}* This"]
    for p in m['params']:
        t = c_type(lib, p['type'])
        if p['mode'] in ('out', 'inout'):
            t += '*'
        elif p['mode'] == 'ref':
            t = 'const ' + t + '*'
        args.append(f"{t} {p['name']}")
    if m['result']:
        args.append(f"{c_type(lib, m['result'][0])}* {m['result'][1]}")
    prefix = {'get': 'get_', 'put': 'put_'}.get(m['kind'], '')
    return f"HRESULT (*{prefix}{m['name']})({', '.join(args)});"


def c_view(lib):
    L = lib.library
    out = ['/* The C view of the type library, for C and every host that binds through C. An interface',
           '   is a struct whose lpVtbl points at its table of functions in slot order, each taking the',
           '   interface pointer first: p->lpVtbl->Member(p, ...). Enumerations are int32_t with their',
           '   items as constants; IDs are static constants. The BSTR, variant, array, error and',
           '   class-object functions below are exported by BralvinoVideoSDK under these C names. */',
           C_PRELUDE.rstrip('\n'),
           '',
           *c_platform_interfaces(),
           '#define DISPATCH_METHOD 1',
           '#define DISPATCH_PROPERTYGET 2',
           '#define DISPATCH_PROPERTYPUT 4',
           '#define DISPID_UNKNOWN (-1)',
           '',
           f"static const GUID LIBID_{L['name']} KW_C_UNUSED = {c_guid(L['guid'])};",
           '']
    out.append('/* --- Interfaces declared ahead */')
    for i in lib.interfaces:
        if i['kind'] != 'internal':
            out.append(f"typedef struct {i['name']} {i['name']};")
    out.append('')
    out.append('/* --- Enumerations */')
    for e in lib.enums:
        out.append(f"typedef int32_t {e['name']};")
        out.append('enum {')
        for v in e['items']:
            value = v['value']
            out.append(f"    {v['name']} = {hex(value) if value > 0xFFFF else value},")
        out.append('};')
    out.append('')
    out.append('/* --- Records (the 64-bit layout, as the C++ view gives it) */')
    for r in lib.records:
        fields, size = record_layout(lib, r)
        out.append(f"typedef struct {r['name']} {{")
        for f, off in fields:
            out.append(f"    {c_type(lib, f['type'])} {f['name']};")
        out.append(f"}} {r['name']};")
        for f, off in fields:
            out.append(f"_Static_assert(offsetof({r['name']}, {f['name']}) == {off}, \"{r['name']}.{f['name']}\");")
        out.append(f"_Static_assert(sizeof({r['name']}) == {size}, \"{r['name']}\");")
    out.append('')
    out.append('/* --- Interfaces */')
    for i in ordered(lib, ('dual', 'dispinterface', 'callback')):
        name = i['name']
        chain = []
        j = i
        while j is not None:
            chain.append(j)
            j = lib.by_name.get(j['base'])
        members = []
        if i['kind'] != 'dispinterface':
            for j in reversed(chain):
                members.extend(c_member(lib, name, m) for m in j['items'])
        out.extend(c_table(name, i['guid'], chain[-1]['base'] == 'IDispatch', members))
        if i['kind'] == 'dispinterface' and i['items']:
            out.append('enum {')
            for m in i['items']:
                out.append(f"    DISPID_{name}_{m['name']} = {m['dispid']},")
            out.append('};')
    out.append('')
    out.append('/* --- Coclasses */')
    for c in lib.coclasses:
        out.append(f"static const CLSID CLSID_{c['name']} KW_C_UNUSED = {c_guid(c['guid'])};")
    out.append('')
    out.append('/* --- The platform functions, exported by C names */')
    out.extend(C_FUNCTIONS)
    return out


def public_header(lib):
    L = lib.library
    major, minor = L['version'].split('.')
    out = [HEAD + '#pragma once',
           f"// The type library of {L['name']}: \"{L['help']}\".",
           '//',
           '// Interfaces are COM interfaces: pure virtual methods in slot order after those of their base',
           '// (IUnknown: 0-2, IDispatch: 3-6); every member of a dual interface returns an HRESULT and',
           '// hands its result through its last parameter. Strings are BSTRs that the receiver frees;',
           '// interface pointers received are released by the receiver. Enumerations are scoped, 32-bit.',
           '//',
           '// Records: the fields of the 32-bit layout in the same order; pointer-sized fields (BSTR) are',
           '// 64-bit pointers here and every field sits on its natural alignment, so offsets and sizes',
           '// differ from the 32-bit layout (both are given with each record).',
           '//',
           '// This header compiles alone in C++17 and later, and in C11 as its C view (at the end).',
           '',
           '#ifdef __cplusplus',
           '',
           '#include <cstddef>',
           '',
           '#include "platform/ComBase.h"',
           '',
           f"namespace {L['name']} {{",
           '',
           'using namespace ::kw;',
           '',
           f"inline constexpr GUID LIBID_{L['name']} = KW_GUID(\"{L['guid']}\");",
           f"constexpr int LibraryMajorVersion = {major};",
           f"constexpr int LibraryMinorVersion = {minor};",
           f"constexpr LCID LibraryLocale = {L['lcid']};",
           '']
    out.append('// --- Interfaces declared ahead')
    for i in lib.interfaces:
        if i['kind'] != 'internal':
            out.append(f"struct {i['name']};")
    out.append('')
    out.append('// --- Enumerations')
    for e in lib.enums:
        out.append(f"enum class {e['name']} : int32_t {{")
        for v in e['items']:
            value = v['value']
            out.append(f"    {v['name']} = {hex(value) if value > 0xFFFF else value},")
        out.append('};')
        out.append(f"inline constexpr GUID TYPEID_{e['name']} = KW_GUID(\"{e['guid']}\");")
        out.append('')
    out.append('// --- Records')
    for r in lib.records:
        fields, size = record_layout(lib, r)
        out.append(f"// 32-bit layout: {r['size32']} bytes; here: {size} bytes.")
        out.append(f"struct {r['name']} {{")
        for f, off in fields:
            note = ' (the receiver frees it)' if f['type'] == 'BSTR' else ''
            out.append(f"    {cxx_type(lib, f['type'])} {f['name']};  // offset {off} (32-bit: {f['offset32']}){note}")
        out.append('};')
        for f, off in fields:
            out.append(f"static_assert(offsetof({r['name']}, {f['name']}) == {off});")
        out.append(f"static_assert(sizeof({r['name']}) == {size});")
        out.append(f"inline constexpr GUID TYPEID_{r['name']} = KW_GUID(\"{r['guid']}\");")
        out.append('')
    out.append('// --- Interfaces')
    for i in ordered(lib, ('dual', 'dispinterface', 'callback')):
        emit_interface(lib, i, out)
    out.append('// --- Coclasses')
    for c in lib.coclasses:
        out.append(f"inline constexpr GUID CLSID_{c['name']} = KW_GUID(\"{c['guid']}\");")
    out.append('')
    out.append('enum class ClassInstancing : int32_t { None, Internal, Multiple };')
    out.append('')
    out.append('struct CoClassInfo {')
    out.append('    const char* Name;')
    out.append('    GUID ClassID;')
    out.append('    GUID DefaultInterface;')
    out.append('    GUID SourceInterface;  // GUID_NULL when the class fires no events')
    out.append('    bool Creatable;')
    out.append('    bool Hidden;')
    out.append('    const char* FactoryClass;  // nullptr when the class has no class factory')
    out.append('    ClassInstancing Instancing;')
    out.append('};')
    out.append('')
    out.append(f"inline constexpr CoClassInfo CoClasses[{len(lib.coclasses)}] = {{")
    for c in lib.coclasses:
        src = f"IID_{c['source']}" if c['source'] else 'GUID_NULL'
        fac = f"\"{c['factory']}\"" if c['factory'] else 'nullptr'
        inst = {'multiple': 'Multiple', 'internal': 'Internal', None: 'None'}[c['instancing']]
        out.append(f"    {{\"{c['name']}\", CLSID_{c['name']}, IID_{c['default']}, {src}, "
                   f"{'true' if 'creatable' in c['flags'] else 'false'}, {'true' if 'hidden' in c['flags'] else 'false'}, "
                   f"{fac}, ClassInstancing::{inst}}},")
    out.append('};')
    out.append('')
    out.append(f"}}  // namespace {L['name']}")
    out.append('')
    out.append('#else  /* C */')
    out.append('')
    out.extend(c_view(lib))
    out.append('')
    out.append('#endif  /* __cplusplus */')
    return '\n'.join(out) + '\n'


def internal_header(lib):
    L = lib.library
    out = [HEAD + '#pragma once',
           '// The extension interfaces through which the library\'s objects hand each other over. Their',
           '// own members are plain C++ members: they return their result and raise on failure.',
           '',
           f'#include "sdk/nonvisual/{L["name"]}_TLB.h"',
           '#include "platform/WinCom.h"',
           '',
           'namespace kw {',
           *[f'class {n};' for n in NATIVE_OBJECTS],
           '}  // namespace kw',
           '',
           f"namespace {L['name']} {{",
           '']
    for i in ordered(lib, ('internal',)):
        out.append(f"struct {i['name']};")
    out.append('')
    for i in ordered(lib, ('internal',)):
        emit_interface(lib, i, out)
    out.append(f"}}  // namespace {L['name']}")
    out.append('')
    out.append('// Members that answer E_NOTIMPL (results cleared) until their class implements them.')
    for i in ordered(lib, ('dual',)):
        stub_macro(lib, i, out)
    return '\n'.join(out) + '\n'


def stub_macro(lib, intf, out):
    """KW_NOT_IMPLEMENTED_<interface>: overrides of every member of the interface and its bases
    that answer E_NOTIMPL with cleared results, for classes whose members come later."""
    chain = []
    i = intf
    while i is not None:
        chain.append(i)
        i = lib.by_name.get(i['base'])
    lines = []
    for i in reversed(chain):
        for m in i['items']:
            if m['kind'] == 'native':
                continue
            outs = [p['name'] for p in m['params'] if p['mode'] in ('out', 'inout')]
            sig = signature(lib, m, set(outs))[len('virtual '):-len(' = 0;')]
            if m['result']:
                outs.append(m['result'][1])
            args = ', '.join(outs)
            lines.append(f"    ::kw::HRESULT {sig[len('HRESULT '):]} override {{ "
                         f"return ::kw::ComNotImplemented(\"{i['name']}.{m['name']}\"{', ' if outs else ''}{args}); }}")
    out.append(f"#define KW_NOT_IMPLEMENTED_{intf['name']} \\")
    out.append(' \\\n'.join(lines) if lines else '    /* no members */')
    out.append('')


def main(argv):
    check_only = '--check' in argv
    args = [a for a in argv if a != '--check']
    if len(args) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        lib = parse(args[0])
        check(lib)
        outputs = {args[1]: public_header(lib), args[2]: internal_header(lib)}
    except DescError as e:
        print(e, file=sys.stderr)
        return 1
    status = 0
    for path, text in outputs.items():
        if check_only:
            try:
                current = open(path, encoding='utf-8').read()
            except OSError:
                current = None
            if current != text:
                print(f'{path} is not what {args[0]} gives: run gen_tlb.py', file=sys.stderr)
                status = 1
        else:
            with open(path, 'w', encoding='utf-8') as f:
                f.write(text)
    return status


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
