#pragma once
// Helpers of the platform tests.

#include "platform/gdb/gdbfixture.h"
#include "platform/gdb/gdbworkspace.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// A table of orders with a GlobalID field and one stored order, and a table of links to orders: the
// schema of the geodatabase tests that write orders.
inline const char* const kOrdersSchema = R"(
table orders
field nummer string 20
field globalid globalid
row nummer=existing | globalid={0E000000-0000-4000-8000-000000000001}
table links
field order_ref guid
field note string 10
)";

// Builds a new geodatabase at gdbPath from the schema text; a failure carries the builder's message.
inline testing::AssertionResult fixtureBuilt(const QString& gdbPath, const QString& schemaText)
{
    const gdb::Status s = gdb::fixture_build(gdbPath, schemaText);
    if (s.ok()) return testing::AssertionSuccess();
    return testing::AssertionFailure() << s.message.toStdString();
}

// Stores a new order with the nummer given into the orders table of that schema; *globalId gets its
// GlobalID.
inline gdb::Status storeOrder(const gdb::Table& orders, const QString& nummer, QString* globalId = nullptr)
{
    gdb::Status s;
    gdb::Row r = orders.createRow(&s);
    if (!r)
        return s;
    s = r.setText(orders.findField("nummer"), nummer);
    if (globalId)
        *globalId = r.valueText(orders.findField("globalid"));
    return s.ok() ? r.store() : s;
}

// A saved session of five orders ("saved-1" to "saved-5").
inline gdb::Status saveFiveOrders(gdb::Workspace& ws, const gdb::Table& orders)
{
    gdb::Status s = ws.startEditing();
    for (int i = 1; i <= 5 && s.ok(); ++i)
        s = storeOrder(orders, QStringLiteral("saved-%1").arg(i));
    return s.ok() ? ws.stopEditing(true) : s;
}
