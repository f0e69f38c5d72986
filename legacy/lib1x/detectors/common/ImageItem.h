#pragma once
// Reading back an image that a tree carries as a raw-data item in the image serial form (the
// counterpart of CKWImage::SaveToKWDataItem).
namespace NBase {

class CKWData;
class CKWImage;

// The image of the named item; the library's exceptions (ERange, EFormat, ENullPtr) when the item
// is missing, not raw data or no complete image, the image then unchanged.
void LoadImageFromKWDataItem(const CKWData& tree, const char* name, CKWImage& image);

} // namespace NBase
