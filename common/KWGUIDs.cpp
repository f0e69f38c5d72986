/*
 * Treats GUID arrays as small unsorted lists: membership, distinct adding and removal by value all
 * rest on one linear search.
 */
#include "common/KWGUIDs.h"

#include <algorithm>

namespace kw {

bool IsNullGUID(const TGUID& G) { return G.IsEmpty(); }

bool IsGUIDInGUIDArray(const TGUIDDynArray& A, const TGUID& G) { return GetGUIDIndexInGUIDArray(A, G) >= 0; }

// Gives the first match, or -1 when G is absent.
int GetGUIDIndexInGUIDArray(const TGUIDDynArray& A, const TGUID& G) {
    auto it = std::find(A.begin(), A.end(), G);
    return it == A.end() ? -1 : static_cast<int>(it - A.begin());
}

// An empty subset is contained in any array, and repeated elements count once.
bool AreGUIDsInGUIDArray(const TGUIDDynArray& ASubset, const TGUIDDynArray& A) {
    return std::all_of(ASubset.begin(), ASubset.end(), [&](const TGUID& g) { return IsGUIDInGUIDArray(A, g); });
}

bool IsEqualGUIDArray(const TGUIDDynArray& A, const TGUIDDynArray& B) {
    return A.size() == B.size() && AreGUIDsInGUIDArray(A, B);
}

int AddGUIDToGUIDArray(TGUIDDynArray& A, const TGUID& G) {
    A.push_back(G);
    return static_cast<int>(A.size()) - 1;
}

int AddDistinctGUIDToGUIDArray(TGUIDDynArray& A, const TGUID& G) {
    int index = GetGUIDIndexInGUIDArray(A, G);
    return index >= 0 ? index : AddGUIDToGUIDArray(A, G);
}

// Repeats within the source are added once, because each addition is visible to the next search.
// Existing duplicates in A stay.
void AddGUIDArrayToGUIDArray(TGUIDDynArray& A, const TGUIDDynArray& ASource) {
    for (const TGUID& g : ASource) AddDistinctGUIDToGUIDArray(A, g);
}

void RemoveGUIDFromGUIDArray(TGUIDDynArray& A, int AIndex) {
    if (AIndex < 0 || AIndex >= static_cast<int>(A.size()))
        throw EKWSysUtils("RemoveGUIDFromGUIDArray: Index out of bound (" + IntToStr(AIndex) + ")");
    // Later elements move down by one, so indexes held by callers shift.
    A.erase(A.begin() + AIndex);
}

// Removes the first occurrence; an absent GUID is no error, unlike a bad index above.
void RemoveGUIDFromGUIDArray(TGUIDDynArray& A, const TGUID& G) {
    int index = GetGUIDIndexInGUIDArray(A, G);
    if (index >= 0) A.erase(A.begin() + index);
}

std::string GUIDToString(const TGUID& G) { return G.ToString(); }
TGUID StringToGUID(const std::string& S) { return TGUID::Parse(S); }
TGUID CreateGUID() { return TGUID::NewGuid(); }

}  // namespace kw
