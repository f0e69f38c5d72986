// Fairy records: every configuration and event of the analytics and alarm code is read from a
// tree and written back through its record, so reading and writing a record of typical size is
// the cost per configuration command.
// No outside code reads these records: the figures stand alone, without a ratio.
#include <benchmark/benchmark.h>

#include "main/lib/base/fairy/detector_records.h"
#include "main/lib/base/fairy/fairy_array.h"
#include "main/lib/base/fairy/fairy_types.h"

namespace {

using namespace kwlib;

// 30 members of the usual kinds: numbers, limits, texts, enumerations, a line list, a colour
// list, a tree and a time.
struct CBenchConfiguration : CDataFairy<CBenchConfiguration> {
    CFairySimpleItem<int> X0{*this, tk::X0, 0};
    CFairySimpleItem<int> X1{*this, tk::X1, 0};
    CFairySimpleItem<int> Y0{*this, tk::Y0, 0};
    CFairySimpleItem<int> Y1{*this, tk::Y1, 0};
    CFairySimpleItem<int> Width{*this, tk::Width, 640};
    CFairySimpleItem<int> Height{*this, tk::Height, 480};
    CFairySimpleItem<int> Level{*this, tk::Level, 3};
    CFairySimpleItem<int> Mode{*this, tk::Mode, 1};
    CFairySimpleItem<int> Speed{*this, tk::Speed, 20};
    CFairySimpleItem<int> Count{*this, tk::Count, 0};
    CFairySimpleItem<bool> Enabled{*this, tk::Enabled, true};
    CStringItem Name{*this, tk::Name, "detector"};
    CStringItem Text{*this, tk::Text, ""};
    CFairyLimitedNumericItem<int> Color{*this, tk::Color, 7, 0, 16};
    CFairyLimitedNumericItem<int> Value{*this, tk::Value, 50, 0, 100};
    CFairyLimitedNumericItem<int> Limit{*this, tk::Limit, 10, 1, 1000};
    CFairySimpleItem<double> Default{*this, tk::Default, 0.5};
    CFairySimpleItem<double> Minimum{*this, tk::Minimum, 0.0};
    CFairySimpleItem<double> Maximum{*this, tk::Maximum, 1.0};
    CFairySimpleItem<double> Data{*this, tk::Data, 2.5};
    CFairySimpleItem<long long> Values{*this, tk::Values, 0LL};
    CFairySimpleItem<CGuid> ID{*this, tk::ID};
    CTUTCTime Time{*this, tk::Time, 0};
    CEnumeration<CameraEnvironment::Enum> Environment{*this, tk::Environment, CameraEnvironment::ceOutdoor,
                                                      CameraEnvironmentTable()};
    CEnumeration<CrossDirection::Enum> AlarmDirection{*this, tk::AlarmDirection, CrossDirection::Both,
                                                      CrossDirectionTable()};
    CEnumeration<DetectorState::Enum> State{*this, tk::State, DetectorState::dsNormal, DetectorStateTable()};
    CEnumeration<DetectorEventType::Enum> Type{*this, tk::Type, DetectorEventType::detSimpleEvent,
                                               DetectorEventTypeTable()};
    CFairyNestedArray<CLineConfiguration> Lines{*this, tk::Lines};
    CFairyArrayItem<int> ObjectColors{*this, tk::ObjectColors};
    CFairyCData Info{*this, tk::Info};
};

void BM_FairyRecordReadWrite(benchmark::State& state) {
    CBenchConfiguration source;
    for (int i = 0; i < 3; ++i) source.Lines.Add().X1.value = 100 * i;
    for (int c : {7, 8, 9, 12}) source.ObjectColors.Add(c);
    source.Info.value->Add(tk::Name, std::string("extra"));
    source.ID.value = CGuid::Create();
    const CData tree = source.ToCData();

    CBenchConfiguration record;
    for (auto _ : state) {
        record.FromCData(tree);
        CData out = record.ToCData();
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("records");
}
BENCHMARK(BM_FairyRecordReadWrite);

}  // namespace
