#pragma once
// A computer that differs from the real one in the facts given (its name, machine id, boot or pid
// namespace), for tests of what a program leaves beside its files and judges by these facts; its
// processes are the real ones. Installed for a scope with ComputerInstalled.

#include "platform/computer.h"
#include "platform/system.h"

#include <QString>

#include <utility>

class OtherComputer : public Computer {
public:
    QString name() const override { return m_name.isEmpty() ? platform_realComputer().name() : m_name; }
    QString machineId() const override { return m_machine.isEmpty() ? platform_realComputer().machineId() : m_machine; }
    QString bootId() const override { return m_boot.isEmpty() ? platform_realComputer().bootId() : m_boot; }
    QString pidNamespace() const override
    {
        return m_pidNamespace.isEmpty() ? platform_realComputer().pidNamespace() : m_pidNamespace;
    }
    bool processRuns(qint64 pid) const override { return platform_realComputer().processRuns(pid); }
    qint64 processStartTicks(qint64 pid) const override { return platform_realComputer().processStartTicks(pid); }

    OtherComputer() = default;
    OtherComputer(QString name, QString machine, QString boot, QString pidNamespace)
        : m_name(std::move(name)), m_machine(std::move(machine)), m_boot(std::move(boot)),
          m_pidNamespace(std::move(pidNamespace))
    {
    }

    // This computer started anew, another computer (its own machine id) that shares the folders, this
    // computer under another name, and a copy of the program in a pid namespace of its own.
    static OtherComputer ofAnotherBoot()
    {
        return {{}, {}, QStringLiteral("00000000-1111-2222-3333-444444444444"), {}};
    }
    static OtherComputer ofAnotherMachine() { return {{}, QStringLiteral("0a1b2c3d4e5f60718293a4b5c6d7e8f9"), {}, {}}; }
    static OtherComputer renamed() { return {QStringLiteral("ws-umbenannt"), {}, {}, {}}; }
    static OtherComputer inAnotherPidNamespace() { return {{}, {}, {}, QStringLiteral("4026599999")}; }

    QString m_name, m_machine, m_boot, m_pidNamespace;
};

// A computer installed for the life of the object.
struct ComputerInstalled {
    explicit ComputerInstalled(const Computer* computer) { platform_setComputer(computer); }
    ~ComputerInstalled() { platform_setComputer(nullptr); }
    ComputerInstalled(const ComputerInstalled&) = delete;
    ComputerInstalled& operator=(const ComputerInstalled&) = delete;
};

// Another computer altogether, as lock files tell computers and processes apart: a name and a machine
// id of its own (its boot id made from the machine id), and of the processes of this machine only this
// one runs on it, with the start it has here. A process that installs it writes locks that no process
// of this computer can judge, as a program on another computer sharing the folder does.
class RemoteComputer : public Computer {
public:
    RemoteComputer(QString name, QString machineId) : m_name(std::move(name)), m_machineId(std::move(machineId)) { }
    QString name() const override { return m_name; }
    QString machineId() const override { return m_machineId; }
    QString bootId() const override
    {
        return QStringLiteral("%1-%2-%3-%4-%5")
            .arg(m_machineId.mid(0, 8), m_machineId.mid(8, 4), m_machineId.mid(12, 4), m_machineId.mid(16, 4),
                 m_machineId.mid(20, 12));
    }
    bool processRuns(qint64 pid) const override { return pid == platform_processId(); }
    qint64 processStartTicks(qint64 pid) const override
    {
        return pid == platform_processId() ? platform_realComputer().processStartTicks(pid) : -1;
    }

private:
    QString m_name;
    QString m_machineId;
};
