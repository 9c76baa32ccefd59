// The tags of event-log entries: 11 characters each.
#pragma once

constexpr char kTagInfo[] = "[INFO]     ";
constexpr char kTagWarning[] = "[WARNING]  ";
constexpr char kTagError[] = "[ERROR]    ";
static_assert(sizeof(kTagInfo) == 12 && sizeof(kTagWarning) == 12 && sizeof(kTagError) == 12,
              "log tags are 11 characters");
