#pragma once

#include <QString>

#include <exception>
#include <string>

// Every error the user may see is an Exception carrying its message; the guard reports it.
class Exception : public std::exception {
public:
    explicit Exception(QString message);
    const QString &message() const { return m_message; }
    const char *what() const noexcept override { return m_utf8.c_str(); }

private:
    QString m_message;
    std::string m_utf8;
};

// The text the error box shows: a full stop is appended unless the message already ends in a
// character whose code is at most that of ".".
QString ErrorBoxText(const QString &message);
