/*
 * Writes a configuration's tree, then removes its FixPointHelper entry if the stored table has no
 * items.
 */
#include "main/lib/calib/calibration_records.h"

namespace kwlib {

CData CCalibrator2DConfig::ToCData() const {
    CData tree = CDataFairy::ToCData();
    if (FixPointHelper.value->Count() == 0) {
        const int position = tree.Find(tk::FixPointHelper);
        if (position >= 0) tree.RemoveAt(position);
    }
    return tree;
}

}  // namespace kwlib
