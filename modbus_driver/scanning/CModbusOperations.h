// The driver's device operations. A read collects the registers and coils
// its tags need per device and register type, plans them into as few
// requests as the devices' limits allow, runs each device's requests on
// that device's own thread (the last one on the caller's) and then
// lets every tag decode its value from the transactions. A write plans the
// same way, lets every tag place its value, sends only the values given and
// reports each item's outcome as the device answered it.
// Threads: one user at a time, as the base marks it (no lock is held while
// the devices answer); the device jobs touch only their own groups and hand
// their transactions to the plan's wait, or, for a background run, to the
// job that ends last, which then stores the batch on its own thread, using
// the operation as any other user, and begins or waits for the next poll
// there when its owner says so. The job of a one-device run stores, the
// same way, each answer's values while its next request is out.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "ServerToolkit/RuntimeLIB/scanner/public/COPCDeviceOperation.h"
#include "modbus_driver/scanning/CModbusRequestPlanner.h"
#include "modbus_driver/scanning/CModbusTag.h"
#include "modbus_driver/interfaces/IModbusOperations.h"

class CModbusReadOperation : public COPCReadOperation, public IModbusReadOperation, public IOPCTKBackgroundRead {
public:
    BEGIN_COM_MAP(CModbusReadOperation)
    COM_INTERFACE_ENTRY(IModbusReadOperation)
    COM_INTERFACE_ENTRY(IOPCTKBackgroundRead)
    COM_INTERFACE_ENTRY_CHAIN(COPCReadOperation)
    END_COM_MAP()

    STDMETHOD(SetItems)(DWORD count, IOPCTKTag** tags, DWORD* subItemIds) override;
    STDMETHOD(Prepare)(IOPCTKGroup* source, DWORD count, OPCHANDLE* serverHandles, IOPCTKItem** items) override;
    STDMETHOD(Execute)
    (DWORD count, OPCHANDLE* clientHandles, FILETIME* times, WORD* qualities, VARIANT* values,
     HRESULT* errors) override;

    // IModbusReadOperation
    STDMETHOD(AddDiscreteInputs)(IModbusDeviceSettings* device, WORD start, WORD count) override;
    STDMETHOD(AddInputRegisters)(IModbusDeviceSettings* device, WORD start, WORD count) override;
    STDMETHOD(GetRegisterValues)
    (IModbusDeviceSettings* device, DWORD registerType, WORD address, WORD count, FILETIME* time, WORD* quality,
     WORD* values) override;
    STDMETHOD(GetBitValues)
    (IModbusDeviceSettings* device, DWORD registerType, WORD address, WORD count, FILETIME* time, WORD* quality,
     DWORD* values) override;
    STDMETHOD(AddCoils)(IModbusDeviceSettings* device, WORD start, WORD count) override;
    STDMETHOD(AddHoldingRegisters)(IModbusDeviceSettings* device, WORD start, WORD count) override;

    // IOPCTKBackgroundRead: the devices' threads run the requests; the one
    // that finishes last decodes and stores the samples.
    STDMETHOD(Start)() override;
    STDMETHOD(StartFor)(IOPCTKReadOwner* owner) override;

private:
    // Hands the plan's requests to the devices' threads.
    void Begin(IModbusScanner* scanner);
    // The background run's end, on the thread of the device done last.
    void Finish(std::unique_ptr<modbus::CModbusTransactionTable> table);
    // After a stored run: the owner starts the next poll, or it begins here
    // when due, or, when due soon, once this device's thread has waited.
    void GoOn(IOPCTKReadOwner* owner);
    class CPollWait; // that wait, as a job of the device's thread
    // On the device's thread of a one-device plan, while its next request
    // is out: stores the slots that the answers settled so far hold.
    void StoreSettled(std::size_t index, const modbus::CModbusRequestGroup& group,
                      const modbus::CModbusTransactionList& list, std::size_t settled);
    // Reads every pair of the batch from the transactions and stores the
    // samples not stored yet, in the batch's order.
    void StoreAll();
    // Stores the slots from m_storedSlots on; early: only while a slot's
    // value lies in an answer settled and the tag still has it there.
    void StoreSlots(bool early);

    // One (tag, sub-item) of the batch; for the driver's tag whose value
    // lies within one planned request, where it lies in that request's
    // answer. Found once for the batch and its plan, not at every poll.
    struct CSlot {
        IOPCTKTag* tag = nullptr; // held by the batch
        DWORD subItemId = 0;
        std::uint32_t answer = kNoAnswer; // in m_answers; kNoAnswer: read through the tag
        unsigned generation = 0;          // the tag's location's, as planned
        WORD layout = 0;                  // in m_layouts
        WORD index = 0;                   // the value's first register or bit in its answer
    };
    static constexpr std::uint32_t kNoAnswer = ~std::uint32_t(0);
    // The batch's slots and the answers' places, for the batch and plan
    // as they are now.
    void PlanSlots();
    // Each planned request's answer from m_transactions, once per poll.
    void FindAnswers();
    static modbus::CModbusAnswer AnswerOf(const modbus::CModbusRequestGroup& group,
                                          const modbus::CModbusTransactionList* list, std::size_t request,
                                          LONG swapBits, HRESULT swap);
    // The device's part of a read for a slot (a CSlotRead).
    static HRESULT ReadSlot(const void* context, IOPCTKTag* tag, DWORD propertyId, FILETIME* time, WORD* quality,
                            VARIANT* value);
    struct CSlotRead {
        CModbusReadOperation* operation;
        const CSlot* slot;
        bool early; // before every answer is in: kNotSettled for a value read through the tag
    };
    static constexpr HRESULT kNotSettled = E_PENDING;

    // Per device what the planner reads of it: the unit, then the maximum
    // and gap of each register type; empty when a setting cannot be read.
    using PlanSettings = std::map<IModbusDeviceSettings*, std::array<WORD, 9>>;
    PlanSettings ReadPlanSettings() const;

    modbus::DeviceAddressSets m_discreteInputs, m_coils, m_inputRegisters, m_holdingRegisters;
    std::unique_ptr<modbus::CModbusRequestPlanner> m_plan;
    // What m_plan was made from: a client that reads the same items again
    // from unchanged devices keeps it.
    std::array<modbus::DeviceAddressSets, 4> m_planned;
    PlanSettings m_plannedSettings;
    std::unique_ptr<modbus::CModbusTransactionTable> m_transactions;
    std::vector<CSlot> m_slots;
    std::vector<modbus::ModbusValueLayout> m_layouts;  // the slots' layouts, each once
    std::uint64_t m_slotsSequence = ~std::uint64_t(0); // the batch's m_slots were made for
    // Per group of the plan in use (by its index), its first answer.
    std::vector<std::pair<std::size_t, std::size_t>> m_answerGroups;
    std::vector<modbus::CModbusAnswer> m_answers; // per planned request, of the latest poll
    // A plan of one device: its slots are in the order of their answers,
    // those read through the tag last, and the run under way stores each
    // answer's as it comes. The run's progress: the slots stored and the
    // answers settled.
    bool m_storeEarly = false;
    std::size_t m_storedSlots = 0;
    std::size_t m_settledAnswers = 0;
    // A background run is under way: set by Start, cleared by its Finish.
    std::atomic<bool> m_running{false};
    // While it ran, a tick found it running; SetItems was refused.
    std::atomic<bool> m_tickMissed{false};
    std::atomic<bool> m_itemsWaiting{false};
    CComPtr<IOPCTKReadOwner> m_owner; // of the run under way; set and taken in use
};

class CModbusWriteOperation : public COPCWriteOperation, public IModbusWriteOperation {
public:
    BEGIN_COM_MAP(CModbusWriteOperation)
    COM_INTERFACE_ENTRY(IModbusWriteOperation)
    COM_INTERFACE_ENTRY_CHAIN(COPCWriteOperation)
    END_COM_MAP()

    STDMETHOD(Prepare)(IOPCTKGroup* source, DWORD count, OPCHANDLE* serverHandles, IOPCTKItem** items) override;
    STDMETHOD(Execute)
    (DWORD count, OPCHANDLE* clientHandles, FILETIME* times, WORD* qualities, VARIANT* values,
     HRESULT* errors) override;
    HRESULT WriteItem(IOPCTKTag* tag, DWORD subItemId, FILETIME time, WORD quality, VARIANT* value) override;

    // IModbusWriteOperation
    STDMETHOD(AddCoils)(IModbusDeviceSettings* device, WORD start, WORD count) override;
    STDMETHOD(AddHoldingRegisters)(IModbusDeviceSettings* device, WORD start, WORD count) override;
    STDMETHOD(SetRegisterValues)
    (IModbusDeviceSettings* device, DWORD registerType, WORD address, WORD count, const WORD* values) override;
    STDMETHOD(SetCoilValues)
    (IModbusDeviceSettings* device, DWORD registerType, WORD address, WORD count, const DWORD* values) override;

protected:
    void CacheWrittenValue(IOPCTKTag* tag, DWORD subItemId, const FILETIME& now, const FILETIME& time, WORD quality,
                           VARIANT* value, HRESULT result) override;
    // A value placed for the device: its event waits for the device's answer.
    void RaiseWriteResultEvent(IOPCTKTag* tag, HRESULT result) override;

private:
    // What one tag placed into the plan, to find its outcome afterwards.
    struct CPlacedRange {
        CComPtr<IModbusDeviceSettings> device;
        DWORD registerType;
        WORD address;
        WORD count;
    };
    // A value for the cache, kept until its device confirmed the write.
    struct CWrittenValue {
        CComPtr<IOPCTKTag> tag;
        DWORD subItemId;
        FILETIME time;
        bool timeGiven;
        WORD quality;
        CComVariant value;
        HRESULT result;
    };

    // A write event waiting for its device's answer.
    struct CHeldEvent {
        CComPtr<IOPCTKTag> tag;
        HRESULT result; // of placing the value
    };

    // Raises the held events once the devices answered (or, when failed
    // is a failure, could not be asked): a write the device refused or did
    // not answer as failed.
    void RaiseHeldEvents(HRESULT failed);
    // S_OK when the device confirmed all the tag placed; taken is the
    // latest time its device was asked.
    HRESULT WriteOutcome(IOPCTKTag* tag, FILETIME* taken) const;
    // Notes a range that the tag whose WriteItem runs placed.
    HRESULT NotePlaced(IModbusDeviceSettings* device, DWORD registerType, WORD address, WORD count);

    modbus::DeviceAddressSets m_coils, m_holdingRegisters;
    std::unique_ptr<modbus::CModbusRequestPlanner> m_plan;
    std::unique_ptr<modbus::CModbusTransactionTable> m_transactions;
    IOPCTKTag* m_writingTag = nullptr; // the tag whose WriteItem runs
    std::size_t m_placedByItem = 0;    // ranges that WriteItem placed
    std::map<IOPCTKTag*, std::vector<CPlacedRange>> m_placed;
    std::vector<CWrittenValue> m_written;
    std::vector<CHeldEvent> m_heldEvents;
};
