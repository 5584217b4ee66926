#pragma once
// Another program that appends rows to a table of a file geodatabase while this program reads the
// table for the first time (see gdb::setTableReadHook), as ogr2ogr does: at the first read it has
// made the row file longer and written one block of offsets more into the header of the offset file
// than that file holds yet. It is done (the files as they were) at the read numbered doneAtRead, or
// when finish() is called.

#include "platform/gdb/gdbworkspace.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtEndian>
#include <utility>

class AppendingProgram {
public:
    // Acts on the reads of the table (its .gdbtable file) for the life of the object.
    AppendingProgram(const QString& tableFile, int doneAtRead = 0) : m_table(tableFile), m_doneAtRead(doneAtRead)
    {
        current() = this;
        gdb::setTableReadHook(&onRead);
    }
    ~AppendingProgram()
    {
        gdb::setTableReadHook(nullptr);
        current() = nullptr;
    }
    AppendingProgram(const AppendingProgram&) = delete;
    AppendingProgram& operator=(const AppendingProgram&) = delete;

    int reads() const { return m_reads; }
    // Makes the files as the program leaves them midway (done at the first read otherwise).
    void tear()
    {
        QFile rows(m_table);
        QFile offsets(offsetFile());
        if (!rows.open(QIODevice::ReadWrite) || !offsets.open(QIODevice::ReadWrite))
            return;
        m_rows = rows.readAll();
        m_offsets = offsets.readAll();
        rows.write(QByteArray(100, 'x'));
        QByteArray header = m_offsets.left(16);
        if (header.size() < 16)
            return;
        qToLittleEndian<quint32>(qFromLittleEndian<quint32>(header.constData() + 4) + 1, header.data() + 4);
        offsets.seek(0);
        offsets.write(header);
    }
    // Puts the files back as they were before the first read.
    void finish() const
    {
        for (const auto& [file, bytes] : {std::pair{m_table, m_rows}, std::pair{offsetFile(), m_offsets}}) {
            QFile f(file);
            if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
                f.write(bytes);
        }
    }

private:
    static AppendingProgram*& current()
    {
        static AppendingProgram* program = nullptr;
        return program;
    }
    static void onRead(const QString& file)
    {
        AppendingProgram* p = current();
        if (!p || file != p->m_table)
            return;
        ++p->m_reads;
        if (p->m_reads == 1)
            p->tear();
        else if (p->m_reads == p->m_doneAtRead)
            p->finish();
    }
    QString offsetFile() const { return m_table.left(m_table.size() - 1) + u'x'; }

    QString m_table;
    int m_doneAtRead = 0;
    int m_reads = 0;
    QByteArray m_rows;
    QByteArray m_offsets;
};
