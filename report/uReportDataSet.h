#pragma once
// Datasets are supplied by the program that runs a report: the engine only navigates them and asks for
// values. A page without a band sees its dataset on the first record; a band walks First, Eof, Next.
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace velmar::report {

class TReportDataSet {
public:
    virtual ~TReportDataSet() = default;

    // The name templates use ("DataEtiket") and the fields offered in the designer.
    virtual QString Name() const = 0;
    virtual QStringList Fields() const = 0;

    virtual void First() = 0;
    virtual void Prior() = 0;
    virtual void Next() = 0;
    virtual bool Eof() const = 0;
    // The current record's value of a field; what an unknown field gives is the dataset's choice.
    virtual QString GetValue(const QString& field) const = 0;
};

// A dataset whose navigation and values are handlers of the program, as a window supplies them.
// Unset handlers do nothing, Eof is then true and values are empty.
class TUserDataSet : public TReportDataSet {
public:
    TUserDataSet(QString name, QStringList fields) : FName(std::move(name)), FFields(std::move(fields)) {}

    std::function<void()> OnFirst, OnPrior, OnNext;
    std::function<bool()> OnCheckEOF;
    std::function<QString(const QString& field)> OnGetValue;

    QString Name() const override { return FName; }
    QStringList Fields() const override { return FFields; }
    void First() override {
        if (OnFirst) OnFirst();
    }
    void Prior() override {
        if (OnPrior) OnPrior();
    }
    void Next() override {
        if (OnNext) OnNext();
    }
    bool Eof() const override { return OnCheckEOF ? OnCheckEOF() : true; }
    QString GetValue(const QString& field) const override { return OnGetValue ? OnGetValue(field) : QString(); }

private:
    QString FName;
    QStringList FFields;
};

// Records held in memory, each a list of values in field order; unknown fields give the empty text.
class TListDataSet : public TReportDataSet {
public:
    TListDataSet(QString name, QStringList fields, std::vector<QStringList> records = {})
        : FName(std::move(name)), FFields(std::move(fields)), FRecords(std::move(records)) {}

    std::vector<QStringList>& Records() { return FRecords; }

    QString Name() const override { return FName; }
    QStringList Fields() const override { return FFields; }
    void First() override { FIndex = 0; }
    void Prior() override {
        if (FIndex > 0) --FIndex;
    }
    void Next() override { ++FIndex; }
    bool Eof() const override { return FIndex >= FRecords.size(); }
    QString GetValue(const QString& field) const override {
        const qsizetype column = FFields.indexOf(field);
        if (column < 0 || FIndex >= FRecords.size() || column >= FRecords[FIndex].size()) return {};
        return FRecords[FIndex][column];
    }

private:
    QString FName;
    QStringList FFields;
    std::vector<QStringList> FRecords;
    size_t FIndex = 0;
};

} // namespace velmar::report
