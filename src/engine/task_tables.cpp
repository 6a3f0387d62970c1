/*
 * Offers the task tables in two ways. TaskStatusOf picks one status row by value. DomainTablesJson
 * writes all four constant tables as one JSON object, one array each, with rows in table order and
 * keys in insertion order.
 */
#include "engine/task_tables.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include "shell/json_text.h"

namespace kelda {

TaskStatusRow TaskStatusOf(int value) {
  for (const auto& row : kTaskStatuses)
    if (row.value == value) return row;
  // An unknown value keeps its own number and counts as finished, so it is never taken for an
  // unfinished task.
  return {value, "unknown", "未知状态", false};
}

namespace {

Poco::JSON::Object::Ptr NewObject() {
  return new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
}

}  // namespace

std::string DomainTablesJson() {
  Poco::JSON::Array statuses;
  for (const auto& row : kTaskStatuses) {
    auto item = NewObject();
    item->set("value", row.value);
    item->set("word", row.word);
    item->set("label", row.label);
    item->set("unfinished", row.unfinished);
    statuses.add(item);
  }
  Poco::JSON::Array kinds;
  for (const auto& row : kTaskKinds) {
    auto item = NewObject();
    item->set("value", row.value);
    item->set("word", row.word);
    item->set("label", row.label);
    kinds.add(item);
  }
  Poco::JSON::Array commands;
  for (const auto& row : kTaskCommands) {
    auto item = NewObject();
    // The enum is written as its number.
    item->set("value", static_cast<int>(row.command));
    item->set("word", row.word);
    commands.add(item);
  }
  Poco::JSON::Array contentTypes;
  for (const auto& type : kContentTypes) {
    auto item = NewObject();
    item->set("bit", type.bit);
    item->set("doneBit", type.doneBit);
    item->set("key", type.key);
    item->set("column", type.column);
    item->set("quotaKind", type.quotaKind);
    item->set("label", type.label);
    item->set("recordFields", type.recordFields);
    contentTypes.add(item);
  }
  // Preserved key order keeps the four arrays in the order the header documents.
  Poco::JSON::Object tables(Poco::JSON_PRESERVE_KEY_ORDER);
  tables.set("statuses", statuses);
  tables.set("kinds", kinds);
  tables.set("commands", commands);
  tables.set("contentTypes", contentTypes);
  return JsonString(tables);
}

}  // namespace kelda
