#pragma once
// GUID arrays (growable arrays of GUIDs whose order every routine keeps) and GUID texts.

#include <string>
#include <vector>

#include "platform/Guid.h"
#include "platform/SysUtils.h"

namespace kw {

KW_DECLARE_EXCEPTION(EKWSysUtils, Exception);

using TGUIDDynArray = std::vector<TGUID>;

bool IsNullGUID(const TGUID& G);
bool IsGUIDInGUIDArray(const TGUIDDynArray& A, const TGUID& G);
int GetGUIDIndexInGUIDArray(const TGUIDDynArray& A, const TGUID& G);
bool AreGUIDsInGUIDArray(const TGUIDDynArray& ASubset, const TGUIDDynArray& A);
// Same length and every member of A occurs in B.
bool IsEqualGUIDArray(const TGUIDDynArray& A, const TGUIDDynArray& B);
int AddGUIDToGUIDArray(TGUIDDynArray& A, const TGUID& G);
int AddDistinctGUIDToGUIDArray(TGUIDDynArray& A, const TGUID& G);
void AddGUIDArrayToGUIDArray(TGUIDDynArray& A, const TGUIDDynArray& ASource);
void RemoveGUIDFromGUIDArray(TGUIDDynArray& A, int AIndex);
void RemoveGUIDFromGUIDArray(TGUIDDynArray& A, const TGUID& G);
std::string GUIDToString(const TGUID& G);
TGUID StringToGUID(const std::string& S);  // raises EConvertError on a malformed text
TGUID CreateGUID();
// GUIDToAnsiString and AnsiStringToGUID are the data tree's (common/KWData.h).

}  // namespace kw
