#pragma once
// The makers of the detector classes the 1.x alarm manager can create, by the registry's kind
// numbers. They are installed when the library starts; a test that replaced or removed some puts
// them back with RegisterDetectorFactories.
void RegisterDetectorFactories();
