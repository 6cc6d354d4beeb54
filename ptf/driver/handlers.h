// The handlers of the operation table (ptf/driver/operation_table.h), by
// the module that holds them. Each carries out one operation on the call's
// table and returns its result code; the frame around it does the rest.
//
// Internal to the driver.
#ifndef PTF_DRIVER_HANDLERS_H_
#define PTF_DRIVER_HANDLERS_H_

#include "ptf/driver/operation_table.h"

namespace ptf::handlers {

// --- open_close_ops.cc: opening, creating, closing, removing ---------------
int Open(OperationCall& c);  // OPEN and SHARE
int Create(OperationCall& c);
int Close(OperationCall& c);
int Destroy(OperationCall& c);
int Remove(OperationCall& c);

// --- record_handlers.cc: the record operations of ptf/records -------------
int SetFile(OperationCall& c);
int SetFileKey(OperationCall& c);
int SetFilePtr(OperationCall& c);
int SetKey(OperationCall& c);
int SetKeyKey(OperationCall& c);
int SetKeyPtr(OperationCall& c);
int SetKeyKeyPtr(OperationCall& c);
int ResetFile(OperationCall& c);
int ResetKey(OperationCall& c);
int Next(OperationCall& c);
int Previous(OperationCall& c);
int Skip(OperationCall& c);
int Bof(OperationCall& c);
int Eof(OperationCall& c);
int GetFileKey(OperationCall& c);
int GetFilePtr(OperationCall& c);  // GETfileptr and GETkeyptr
int RegetFile(OperationCall& c);
int RegetKey(OperationCall& c);
int PositionFile(OperationCall& c);
int PositionKey(OperationCall& c);
int Pointer(OperationCall& c);  // POINTERfile and POINTERkey
int RecordsFile(OperationCall& c);
int RecordsKey(OperationCall& c);
int CountRecords(OperationCall& c);
int Bytes(OperationCall& c);
int Add(OperationCall& c);
int Append(OperationCall& c);
int Put(OperationCall& c);
int PutFilePtr(OperationCall& c);
int Delete(OperationCall& c);
int Empty(OperationCall& c);
int Duplicate(OperationCall& c);
int DuplicateKey(OperationCall& c);
int HoldFile(OperationCall& c);
int HoldFileSec(OperationCall& c);
int Release(OperationCall& c);
int Watch(OperationCall& c);
int Nomemo(OperationCall& c);
int Unlock(OperationCall& c);
int Stream(OperationCall& c);
int Flush(OperationCall& c);
int InView(OperationCall& c);
int EndView(OperationCall& c);
int BlobSize(OperationCall& c);
int BlobYield(OperationCall& c);
int BlobTake(OperationCall& c);

// --- build_ops.cc: BUILD and PACK, deferred with progress events ----------
int BuildFile(OperationCall& c);
int BuildKey(OperationCall& c);
int BuildDyn(OperationCall& c);
int BuildDynFilter(OperationCall& c);
int Pack(OperationCall& c);
int BuildEvent(OperationCall& c);

// --- frame_ops.cc: what the frame carries out itself ----------------------
int Send(OperationCall& c);
int Name(OperationCall& c);
int Clear(OperationCall& c);
int LockFile(OperationCall& c);
int LockFileSec(OperationCall& c);
int QueryKey(OperationCall& c);
int EntryAddress(OperationCall& c);  // Internal91
int Logout(OperationCall& c);
int Commit(OperationCall& c);
int Rollback(OperationCall& c);
int BareAttach(OperationCall& c);  // internal 107
// STARTRAN, ENDTRAN (the frame passes the gate), SETPROPERTYkey, 108.
int Accept(OperationCall& c);
// 80 "Unsupported File Driver Function".
int Refuse(OperationCall& c);

// --- property_ops.cc: the property operations -----------------------------
int SetProperty(OperationCall& c);
int GetProperty(OperationCall& c);
int GetKeyProperty(OperationCall& c);
int BlobSetProp(OperationCall& c);
int BlobGetProp(OperationCall& c);

// --- copy_ops.cc: COPY and RENAME of a table or a data file ---------------
int Copy(OperationCall& c);
int Rename(OperationCall& c);

// --- state_ops.cc: saved states of a table --------------------------------
int GetState(OperationCall& c);
int RestoreState(OperationCall& c);
int FreeState(OperationCall& c);

}  // namespace ptf::handlers

#endif  // PTF_DRIVER_HANDLERS_H_
