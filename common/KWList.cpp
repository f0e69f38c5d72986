#include "common/KWList.h"

namespace kw {

// The lists most units use, compiled once here.
template class TKWList<std::string>;
template class TKWList<int32_t>;
template class TKWList<TGUID, IPtr<IInterface>>;
template class TKWSortedList<int64_t, IPtr<IInterface>>;

}  // namespace kw
