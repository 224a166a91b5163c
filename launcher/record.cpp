/*
 * Gives the shared record checks two endings: one reports the fault together with its fields, the
 * other leaves through fail().
 */
#include "launcher/record.h"

RecordCheck check_record(const u8* record, u32 count) {
  return check_record_with(record, count, [](RecordFault fault, RecordFields fields) {
    return RecordCheck{fault, fields};
  });
}

RecordFields validate_record(const u8* record, u32 count) {
  return check_record_with(record, count,
                           [](RecordFault fault, RecordFields) -> RecordCheck { fail(failure_of(fault)); })
      .fields;
}
