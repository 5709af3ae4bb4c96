// The string table as the dialogs must carry it, id by id, for the tests of both targets.
#ifndef RULESIFT_TEST_STRING_TABLE_H
#define RULESIFT_TEST_STRING_TABLE_H

#include <stdint.h>

struct ExpectedString {
    uint32_t id;
    const char *text;
};

static const ExpectedString kExpectedStrings[] = {
    {10000, "Field"},
    {10001, "Condition"},
    {10002, "Contains"},
    {10003, "Action"},
    {10100, "Error"},
    {10101, "Confirmation"},
    {10201, "To"},
    {10202, "From"},
    {10203, "Subject"},
    {10204, "Header"},
    {10205, "Message"},
    {10250, "Contains"},
    {10251, "Does not contain"},
    {10252, "Begins with"},
    {10253, "Ends with"},
    {10254, "Contains any"},
    {10255, "Doesn't contain any"},
    {10256, "Empty"},
    {10257, "Contains ALL"},
    {10300, "None"},
    {10301, "Delete"},
    {10302, "Save"},
    {10303, "Show"},
    {10304, "Return"},
    {10305, "Ignore"},
    {10306, "No Action"},
    {10400, "Are you sure you want to delete all filters?\nThis operation cannot be undone."},
    {10401, "Are you sure you want to delete this filter?"},
    {10500, "Filter text is not specified."},
    {10501, "A part of the message header is not specified.\n"},
    {10502, "No filter operation."},
};

// Ids without a text, among them the bases of the field and condition texts.
static const uint32_t kMissingStrings[] = {0,     9999,  10004, 10102, 10200, 10206,
                                           10249, 10258, 10307, 10402, 10503};

#endif
