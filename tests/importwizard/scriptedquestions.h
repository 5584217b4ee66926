#pragma once
// Answers the import's questions from a script: each expected question with its answer, in order.
// A question that is not the next one in the script, or a script left over at the end, fails the test.

#include "importwizard/engine/importquestions.h"

#include <QString>
#include <deque>
#include <gtest/gtest.h>
#include <optional>

class ScriptedImportQuestions : public ImportQuestions {
public:
    struct ValueMappingStep {
        QString table;
        QString column;
        QString value;
        std::optional<QString> answer; // std::nullopt: the user cancels
    };

    ~ScriptedImportQuestions() override
    {
        for (const auto& step : m_valueMapping)
            ADD_FAILURE() << "value-mapping question never asked: " << step.table.toStdString() << "."
                          << step.column.toStdString() << " = " << step.value.toStdString();
    }

    void expectValueMapping(const QString& table, const QString& column, const QString& value,
                            std::optional<QString> answer)
    {
        m_valueMapping.push_back({table, column, value, std::move(answer)});
    }

    std::optional<QString> askValueMapping(const ValueMappingQuestion& question) override
    {
        asked.push_back(question);
        if (m_valueMapping.empty()) {
            ADD_FAILURE() << "unexpected value-mapping question: " << question.table.toStdString() << "."
                          << question.column.toStdString() << " = " << question.value.toStdString();
            return std::nullopt;
        }
        const ValueMappingStep step = m_valueMapping.front();
        m_valueMapping.pop_front();
        EXPECT_EQ(question.table, step.table);
        EXPECT_EQ(question.column, step.column);
        EXPECT_EQ(question.value, step.value);
        return step.answer;
    }

    // Every question asked, in order.
    std::vector<ValueMappingQuestion> asked;

private:
    std::deque<ValueMappingStep> m_valueMapping;
};
