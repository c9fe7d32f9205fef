/*
 * Stores a reservation as a reference-counted object in the properties of an image with mapped
 * pixels, where it can be found again under the same name.
 */
#include "decoding/images/WaveformImageCharge.h"

namespace sorvane::prototype {

bool WaveformImageBudget::canCharge(const juce::Image& image) {
  if (!image.isValid())
    return false;
  const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::readOnly);
  return pixels.data != nullptr;
}

bool WaveformImageCharge::attach(juce::Image& image, const juce::Identifier& property,
                                 std::shared_ptr<WaveformImageBudget::Reservation> reservation) {
  if (!reservation || !WaveformImageBudget::canCharge(image))
    return false;
  auto* properties = image.getProperties();
  if (properties == nullptr)
    return false;
  // The var holds a reference to the new object, so the property set keeps it alive; setting the
  // same property again drops the earlier charge.
  properties->set(property, juce::var(new WaveformImageCharge(std::move(reservation))));
  return true;
}

std::shared_ptr<WaveformImageBudget::Reservation> WaveformImageCharge::find(const juce::Image& image,
                                                                            const juce::Identifier& property) {
  auto* properties = image.getProperties();
  if (properties == nullptr)
    return {};
  // A property that is absent or holds another kind of object gives null here, and so an empty
  // result.
  if (auto* charge = dynamic_cast<WaveformImageCharge*>(properties->getWithDefault(property, {}).getObject()))
    return charge->reservation();
  return {};
}

} // namespace sorvane::prototype
