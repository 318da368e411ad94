#pragma once

#include "app/Questions.h"

#include <QList>
#include <QStringList>

// Answers questions from a script, in order, and records what was asked.
// A question beyond the script is answered No.
class ScriptedQuestions final : public IQuestions
{
public:
    ScriptedQuestions() = default;
    explicit ScriptedQuestions(QList<QMessageBox::StandardButton> answers) : m_answers(std::move(answers)) {}

    void push(QMessageBox::StandardButton answer) { m_answers.append(answer); }

    QMessageBox::StandardButton ask(const QString &title, const QString &text, QMessageBox::StandardButtons buttons,
                                    QMessageBox::StandardButton defaultButton) override
    {
        Q_UNUSED(defaultButton);
        titles.append(title);
        asked.append(text);
        offered.append(buttons);
        return m_answers.isEmpty() ? QMessageBox::No : m_answers.takeFirst();
    }

    QStringList titles;
    QStringList asked;
    QList<QMessageBox::StandardButtons> offered;

private:
    QList<QMessageBox::StandardButton> m_answers;
};
