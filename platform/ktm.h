#pragma once
// Transactions of the kernel transaction manager ("KtmW32.dll"), as far as the registry takes part
// in them: a transaction collects the value writes made through registry keys opened in it
// (RegOpenKeyTransactedW, platform/registry.h) and applies them all at once when it is committed,
// each hive file written once; a rollback, or closing the handle before a commit, drops them.
// CloseHandle closes a transaction handle.
#include "platform/types.h"

// Every argument but the handle's is accepted and ignored. INVALID_HANDLE_VALUE when no transaction
// can be made.
HANDLE CreateTransaction(SECURITY_ATTRIBUTES* transactionAttributes, GUID* uow, DWORD createOptions,
                         DWORD isolationLevel, DWORD isolationFlags, DWORD timeout, LPWSTR description);
// Applies what the transaction holds, hive by hive; all of a hive or none of it is written. FALSE with
// the last error set when a write cannot be applied (the hive's file then stays as it was), when the
// transaction is no longer active (ERROR_TRANSACTION_NOT_ACTIVE) or the handle is not a transaction.
BOOL CommitTransaction(HANDLE transaction);
BOOL RollbackTransaction(HANDLE transaction);
