/*
 * Gates every detection step on the state word and moves configuration between trees and the typed
 * record. Here only SetConfiguration writes the state.
 */
#include "main/lib/detector/a_vca_base.h"

namespace kwlib {

CData& FindOrAddData(CData& target, Token key) {
    // Position 0 is a valid find, so only a negative position means absent and leads to an append.
    const int position = target.FindData(key);
    return position >= 0 ? *target.GetDataAt(position) : *target.AddData(key);
}

CommandResult AVCABase::Process(CData&, bool&) {
    if (m_state == kNotConfigured) return ApiFailure("Detector has not configured!");
    return ApiSuccess();
}

CommandResult AVCABase::SetConfiguration(const CData& configuration) {
    m_configuration.Clear();
    m_configuration = configuration;
    // The read must come before Reset, which rebuilds the working state from the typed object and
    // not from the stored tree.
    m_configurationObject->FromCData(configuration);
    CommandResult result = Reset();
    m_state = Succeeded(result) ? kConfigured : kNotConfigured;
    return result;
}

CommandResult AVCABase::Run(CData& status, bool& alarm) {
    alarm = false;
    if (m_state == kNotConfigured) return ApiFailure("Detector is not configured!");
    return Process(status, alarm);
}

void WriteConfigurationItems(const CDataFairyBase& record, CData& target, Token key, bool withOptions) {
    // Append renames custom keys in the target and keeps every item's type.
    FindOrAddData(target, key).Append(record.ToCData());
    // The options tree sits beside the one under `key`, not inside it, and is not created when
    // descriptions are not wanted.
    if (withOptions) record.ToCDataBlank(tk::Config, FindOrAddData(target, tk::Options));
}

void AVCABase::WriteConfiguration(CData& target, Token key, bool withOptions) const {
    WriteConfigurationItems(*m_configurationObject, target, key, withOptions);
}

}  // namespace kwlib
