// Internal to the string sources: the assertion records of CString16 ("Assert fail @ String16:<line>!").
#pragma once

// Writes the record at "ERROR   " and carries on.
void String16Assert(const char* source, int line);
