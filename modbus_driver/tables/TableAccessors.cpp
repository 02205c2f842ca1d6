/*
 * Binds each table layout's columns to the fields of a row buffer and reads rows through those
 * bindings. The constructors call Add once per column, and the position of the call decides the
 * ordinal, so adding, dropping or moving a call shifts every column after it. Read then clears the
 * buffer, lets the rowset fill it and the status array, and checks the statuses of required
 * columns. The bindings point into the accessor itself, so it has to stay in place while they are
 * used.
 */
#include "modbus_driver/tables/TableAccessors.h"

HRESULT CAccessorBase::Read(db::CRowset& rows)
{
    Clear();
    m_nullColumn.clear();
    // A cut text (DB_S_ERRORSOCCURRED) still delivers the row.
    HRESULT hr = rows.GetData(m_bindings.data(), m_bindings.size());
    if (FAILED(hr)) return hr;
    // GetData has filled the statuses through the pointers in the bindings. The first required
    // NULL in ordinal order is the one reported; a NULL elsewhere passes and leaves the cleared
    // value.
    for (size_t i = 0; i < m_statuses.size(); ++i) {
        if (m_required[i] && m_statuses[i] == DBSTATUS_S_ISNULL) {
            m_nullColumn = rows.GetColumnName(m_bindings[i].iOrdinal);
            return DB_E_ERRORSOCCURRED;
        }
    }
    // The success code for a cut text is dropped here, so callers see plain S_OK.
    return S_OK;
}

void CAccessorBase::Push(DBTYPE type, void* value, size_t size)
{
    db::CDbBinding binding;
    // Ordinals start at 1: the size is taken before the push, so the first column gets 0 + 1.
    binding.iOrdinal = m_bindings.size() + 1;
    binding.wType = type;
    binding.pValue = value;
    // The size is in bytes, not characters, because Add passes sizeof the whole array for texts.
    binding.cbMaxLen = ULONG(size);
    m_bindings.push_back(binding);
    m_statuses.resize(m_bindings.size());
    // Records the flag as it stands now, which is why RequireValues affects only later Add calls.
    m_required.push_back(m_requireValues);
    // The status vector may have moved: point every binding at it anew.
    for (size_t i = 0; i < m_bindings.size(); ++i) m_bindings[i].pStatus = &m_statuses[i];
}

CConversionsAccessor::CConversionsAccessor()
{
    // A scaling with a bound read as 0 would scale wrongly or be refused.
    RequireValues();
    auto& r = m_row;
    Add(r.ID), Add(r.ParentID), Add(r.Name), Add(r.Sequence), Add(r.Type), Add(r.LowEU), Add(r.HighEU);
    Add(r.LowIR), Add(r.HighIR), Add(r.Clamping), Add(r.LowClamp), Add(r.HighClamp);
}

// RequireValues isn't called here or in the constructors below, so a NULL in these layouts arrives
// as 0 or an empty text and can't be told from a stored one.
CSimulationSignalsAccessor::CSimulationSignalsAccessor()
{
    auto& r = m_row;
    Add(r.ID), Add(r.ParentID), Add(r.Name), Add(r.Sequence), Add(r.Type), Add(r.Position), Add(r.Amplitude);
    Add(r.Period), Add(r.Phase), Add(r.Ratio), Add(r.NumSteps);
}

CDigitalAlarmDefinitionsAccessor::CDigitalAlarmDefinitionsAccessor()
{
    auto& r = m_row;
    Add(r.ID), Add(r.ParentID), Add(r.Name), Add(r.Sequence), Add(r.UpdateRate), Add(r.ReturnToNormalEnable);
    Add(r.ReturnToNormalMessageBody), Add(r.Enable), Add(r.AlarmValue), Add(r.MessageBody), Add(r.Severity);
    Add(r.AckRequired);
}

CLimitAlarmDefinitionsAccessor::CLimitAlarmDefinitionsAccessor()
{
    auto& r = m_row;
    Add(r.ID), Add(r.ParentID), Add(r.Name), Add(r.Sequence), Add(r.UpdateRate), Add(r.ReturnToNormalEnable);
    Add(r.ReturnToNormalMessageBody), Add(r.Deadband);
    // Each subcondition takes five consecutive columns. Eight columns come before them, so the
    // first starts at ordinal 9 and the second at 14.
    for (auto& sub : r.SubConditions)
        Add(sub.Enable), Add(sub.Value), Add(sub.MessageBody), Add(sub.Severity), Add(sub.AckRequired);
}

CDeviceParametersAccessor::CDeviceParametersAccessor()
{
    auto& r = m_row;
    Add(r.ID), Add(r.ParentID), Add(r.Name), Add(r.Sequence), Add(r.ReadCoilStatus_MaxCoils);
    Add(r.ReadInputStatus_MaxInputs), Add(r.ReadHoldingRegisters_MaxRegisters), Add(r.ReadInputRegisters_MaxRegisters);
    Add(r.Program484_Supported), Add(r.Poll484_Supported), Add(r.ProgramGeneral_Supported);
    Add(r.PollGeneral_Supported), Add(r.ForceMultipleCoils_MaxCoils), Add(r.LoadMultipleRegisters_MaxRegisters);
    Add(r.Program_BufferSize), Add(r.ExtendedMemorySize);
    // Sixteen columns precede the codes, so the 21 codes take ordinals 17 to 37, WordSwap 38 and
    // SwapBits 39.
    for (auto& code : r.DiagnosticCode) Add(code);
    Add(r.WordSwap), Add(r.SwapBits);
}

CDevicesAccessor::CDevicesAccessor()
{
    auto& r = m_row;
    Add(r.ID), Add(r.ParentID), Add(r.Name), Add(r.Sequence), Add(r.Simulate), Add(r.IPAddress), Add(r.TCPPort);
    Add(r.Address), Add(r.Type), Add(r.Parameters), Add(r.ReadTimeout), Add(r.WriteTimeout);
    Add(r.TimeoutsToSuspend), Add(r.SuspendPeriodBeforeRead), Add(r.SuspendPeriod), Add(r.MaxMergeBits);
    Add(r.MaxMergeWords), Add(r.UseTemplateSimple), Add(r.TemplateIDSimple), Add(r.UseTemplateParam);
    Add(r.TemplateIDParam), Add(r.StartingAddressBase);
}

// RecursiveParentID comes third, so Name is bound at ordinal 4 here and not at 3 as in the device
// layout.
CRecursiveTemplateFoldersAccessor::CRecursiveTemplateFoldersAccessor()
{
    auto& r = m_row;
    Add(r.ID), Add(r.ParentID), Add(r.RecursiveParentID), Add(r.Name), Add(r.Sequence), Add(r.Simulate);
    Add(r.LoopType), Add(r.LoopNumber), Add(r.UseTemplateSimple), Add(r.TemplateIDSimple), Add(r.UseTemplateParam);
    Add(r.TemplateIDParam), Add(r.StartingAddressBase);
}

// StartingAddress is bound at ordinal 28, whatever the column is called, which lets the same
// accessor read the tables that keep an offset there.
CDataItemsAccessor::CDataItemsAccessor()
{
    auto& r = m_row;
    Add(r.ID), Add(r.ParentID), Add(r.Name), Add(r.Sequence), Add(r.Monitor), Add(r.Simulate);
    Add(r.SimulationSignal), Add(r.Vector), Add(r.VectorLowerBound), Add(r.VectorNumElements), Add(r.Manual);
    Add(r.ManualValue), Add(r.UseConversion), Add(r.Conversion), Add(r.EUUnits), Add(r.Description);
    Add(r.CloseLabel), Add(r.OpenLabel), Add(r.DefDisplay), Add(r.FgColor), Add(r.BkColor), Add(r.Blink);
    Add(r.BMPFile), Add(r.SoundFile), Add(r.HTMLFile), Add(r.AVIFile), Add(r.LocationType);
    Add(r.StartingAddress), Add(r.BitField), Add(r.BitNumber), Add(r.BitCount), Add(r.ModbusType);
    Add(r.DataLength), Add(r.GenerateAlarms), Add(r.MessagePrefix), Add(r.DigitalAlarmDefinition);
    Add(r.LimitAlarmDefinition);
}

CTemplateFoldersRootAccessor::CTemplateFoldersRootAccessor()
{
    auto& r = m_row;
    Add(r.ID), Add(r.ParentID), Add(r.Name), Add(r.Sequence), Add(r.Description);
}

// These are the first eight columns of the Folders layout, in the same order; the template
// references and address base are absent.
CTemplateFoldersAccessor::CTemplateFoldersAccessor()
{
    auto& r = m_row;
    Add(r.ID), Add(r.ParentID), Add(r.RecursiveParentID), Add(r.Name), Add(r.Sequence), Add(r.Simulate);
    Add(r.LoopType), Add(r.LoopNumber);
}

// Sequence leads in this layout and ID comes last, unlike the other tables, where ID is ordinal 1.
CDeletedObjectsAccessor::CDeletedObjectsAccessor()
{
    auto& r = m_row;
    Add(r.Sequence), Add(r.TimeStamp), Add(r.TableID), Add(r.ID);
}
