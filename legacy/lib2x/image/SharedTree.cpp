#include "legacy/lib2x/image/SharedTree.h"

#include "main/lib/base/cdata/cdata_serial.h"

namespace ynq {

kwlib::CData ToCData(const CRefData& tree) {
  // The reader is declared weak where the current library's blocks use it; this call of a strong
  // function of its unit links the unit wherever this one goes.
  (void)kwlib::GetCDataReadBudget();
  const CKWMem stream = tree->ToKWMem();
  kwlib::CData data;
  kwlib::CDataSerialRead(data, reinterpret_cast<const char*>(stream.GetPtr()), static_cast<unsigned>(stream.GetSize()), 0);
  return data;
}

CRefData ToRefData(const kwlib::CData& data) {
  const int size = kwlib::CDataSerialSize(data);
  CKWMem stream(size);
  kwlib::CDataSerialWrite(data, reinterpret_cast<char*>(stream.GetPtr()));
  return CRefData(stream);
}

} // namespace ynq
