#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <initializer_list>

// What every JSON answer and request of the control goes through.

// Compact, keys in alphabetical order.
QByteArray compactJson(const QJsonDocument& document);

// Whether the object names no key but these.
bool namesOnly(const QJsonObject& object, std::initializer_list<const char*> keys);

// The body as a JSON object that names only these keys, and no key of any object in it twice;
// else UserError with the shape message.
QJsonObject requestObject(const QByteArray& body, std::initializer_list<const char*> keys, const char* shape);
