// Product type handler: which features the product running the library has.
//
// Code asks the handler instead of testing build options. This build is the PC-side library of
// product type "QVX-WIN"; CProductTypeHandler answers every query with a constant. The queries
// named SlotNN are not used by the library; their position, arguments and answers are kept.
#pragma once

#include <cstdint>
#include <string>

#include "main/lib/base/component_repository.h"

namespace kwlib {

class IProductTypeHandler : public IComponent {
public:
    virtual void Slot01(int32_t value) = 0;
    virtual bool HasBuiltInDetectors() = 0;
    virtual std::string GetProductType() = 0;
    virtual void Slot04(int32_t value) = 0;
    virtual int32_t Slot05() = 0;
    virtual int32_t Slot06() = 0;
    virtual int32_t Slot07() = 0;
    virtual int32_t Slot08() = 0;
    virtual int32_t Slot09() = 0;
    virtual int32_t Slot10() = 0;
    virtual bool HasIOPorts() = 0;
    virtual int32_t Slot12() = 0;
    virtual int32_t Slot13() = 0;
    virtual int32_t Slot14() = 0;
    virtual int32_t Slot15() = 0;
    virtual bool HasTracker() = 0;
    virtual bool HasStolenObjectDetection() = 0;
    virtual int32_t Slot18() = 0;
    virtual int32_t Slot19() = 0;
    virtual bool HasPlateReader() = 0;
    virtual bool HasPeopleCounter() = 0;
    virtual bool HasTrafficDetectors() = 0;
    virtual int32_t Slot23() = 0;
    virtual int32_t Slot24() = 0;
    virtual int32_t Slot25() = 0;
    virtual int32_t Slot26() = 0;
    virtual int32_t Slot27() = 0;
    virtual int32_t Slot28() = 0;
    virtual int32_t Slot29() = 0;
    virtual int32_t Slot30(int32_t a, int32_t b) = 0;
};

class CProductTypeHandler : public IProductTypeHandler {
public:
    void Slot01(int32_t) override {}
    bool HasBuiltInDetectors() override { return false; }
    std::string GetProductType() override { return "QVX-WIN"; }
    void Slot04(int32_t) override {}
    int32_t Slot05() override { return 0; }
    int32_t Slot06() override { return 0; }
    int32_t Slot07() override { return 0; }
    int32_t Slot08() override { return 0; }
    int32_t Slot09() override { return 0; }
    int32_t Slot10() override { return 0; }
    bool HasIOPorts() override { return false; }
    int32_t Slot12() override { return 0; }
    int32_t Slot13() override { return 0; }
    int32_t Slot14() override { return 0; }
    int32_t Slot15() override { return 0; }
    bool HasTracker() override { return true; }
    bool HasStolenObjectDetection() override { return false; }
    int32_t Slot18() override { return 3; }
    int32_t Slot19() override { return 1; }
    bool HasPlateReader() override { return false; }
    bool HasPeopleCounter() override { return true; }
    bool HasTrafficDetectors() override { return true; }
    int32_t Slot23() override { return 1; }
    int32_t Slot24() override { return 0; }
    int32_t Slot25() override { return 0; }
    int32_t Slot26() override { return 0; }
    int32_t Slot27() override { return 0; }
    int32_t Slot28() override { return 0; }
    int32_t Slot29() override { return 0; }
    int32_t Slot30(int32_t, int32_t) override { return 0; }
};

}  // namespace kwlib
