// Data sources and data links: how data-aware controls and grids follow a dataset.
#include "DB.h"

// ---- TDataSource -------------------------------------------------------------------

TDataSource::TDataSource(TComponent* AOwner)
    : TComponent(AOwner)
{
}

// Leaves the dataset first, so the link notifications below run when it no longer lists this
// source.
TDataSource::~TDataSource()
{
    if (m_dataSet)
        m_dataSet->RemoveDataSource(this);
    m_dataSet = nullptr;
    // Walks a copy, because a link reacting to UpdateState may attach or detach links and change
    // m_links. The back pointer is cleared before UpdateState, which then finds no source and
    // makes the link inactive.
    for (TDataLink* link : QList<TDataLink*>(m_links)) {
        link->m_dataSource = nullptr;
        link->UpdateState();
    }
}

TDataSet* TDataSource::DataSet() const
{
    return m_dataSet;
}

void TDataSource::SetDataSet(TDataSet* dataSet)
{
    if (dataSet == m_dataSet)
        return;
    if (m_dataSet)
        m_dataSet->RemoveDataSource(this);
    m_dataSet = dataSet;
    if (dataSet)
        dataSet->AddDataSource(this);
    // The state goes out before the event, because TDataLink::DataEvent drops events while a link
    // is inactive. Swapping one browsing dataset for another leaves the state at dsBrowse, so
    // StateChanged returns early and deDataSetChange alone tells the links of the new data.
    StateChanged();
    if (State() != dsInactive)
        DataEvent(deDataSetChange, nullptr, 0);
}

void TDataSource::SetEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    StateChanged();
}

TDataSetState TDataSource::State() const
{
    // A disabled source reports dsInactive just as one without a dataset does, so
    // SetEnabled(false) deactivates the links while the dataset stays open.
    return m_enabled && m_dataSet ? m_dataSet->State() : dsInactive;
}

void TDataSource::Edit()
{
    if (m_autoEdit && State() == dsBrowse)
        m_dataSet->Edit();
}

void TDataSource::StateChanged()
{
    const TDataSetState state = State();
    if (state == m_lastState)
        return;
    // Recorded before the callbacks, so a nested call that finds the same state returns at once.
    m_lastState = state;
    for (TDataLink* link : QList<TDataLink*>(m_links))
        link->UpdateState();
    if (OnStateChange)
        OnStateChange(this);
}

void TDataSource::DataEvent(TDataEvent event, TField* field, int info)
{
    if (State() == dsInactive)
        return;
    for (TDataLink* link : QList<TDataLink*>(m_links))
        link->DataEvent(event, field, info);
    switch (event) {
    case deFieldChange:
    case deRecordChange:
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange:
        // A null field tells the handler that more than one field may have changed.
        if (OnDataChange)
            OnDataChange(this, event == deFieldChange ? field : nullptr);
        break;
    case deUpdateRecord:
        if (OnUpdateData)
            OnUpdateData(this);
        break;
    default:
        break;
    }
}

// ---- TDataLink ---------------------------------------------------------------------

TDataLink::~TDataLink()
{
    if (m_dataSource)
        m_dataSource->m_links.removeOne(this);
}

void TDataLink::SetDataSource(TDataSource* source)
{
    if (source == m_dataSource)
        return;
    if (m_dataSource)
        m_dataSource->m_links.removeOne(this);
    m_dataSource = source;
    if (source)
        source->m_links.append(this);
    UpdateState();
}

TDataSet* TDataLink::DataSet() const
{
    return m_dataSource ? m_dataSource->DataSet() : nullptr;
}

void TDataLink::SetReadOnly(bool readOnly)
{
    if (readOnly == m_readOnly)
        return;
    m_readOnly = readOnly;
    UpdateState();
}

bool TDataLink::Edit()
{
    if (!m_readOnly && m_dataSource)
        m_dataSource->Edit();
    // m_editing changes only in UpdateState, so the result is the link's real state, not whether
    // Edit was called. It is also true if editing had already begun.
    return m_editing;
}

void TDataLink::UpdateRecord()
{
    // While this is set, DataEvent holds back RecordChanged, so fields written by UpdateData do
    // not make the link reload halfway through. Both exits clear it, or later changes would stay
    // hidden.
    m_updating = true;
    try {
        UpdateData();
    } catch (...) {
        m_updating = false;
        throw;
    }
    m_updating = false;
}

void TDataLink::UpdateState()
{
    const TDataSetState state = m_dataSource ? m_dataSource->State() : dsInactive;
    const bool active = state != dsInactive;
    const bool nowEditing = active && !m_readOnly && (state == dsEdit || state == dsInsert);
    // Each flag is stored before its notification, so the override sees the new value. When a
    // dataset closes during an edit, ActiveChanged comes before EditingChanged.
    if (active != m_active) {
        m_active = active;
        ActiveChanged();
    }
    if (nowEditing != m_editing) {
        m_editing = nowEditing;
        EditingChanged();
    }
}

void TDataLink::DataEvent(TDataEvent event, TField* field, int info)
{
    if (!m_active)
        return;
    switch (event) {
    case deFieldChange:
    case deRecordChange:
        if (!m_updating)
            RecordChanged(field);
        break;
    case deDataSetChange:
        DataSetChanged();
        break;
    case deDataSetScroll:
        DataSetScrolled(info);
        break;
    case deLayoutChange:
        LayoutChanged();
        break;
    case deUpdateRecord:
        UpdateRecord();
        break;
    case deCheckBrowseMode:
        CheckBrowseMode();
        break;
    case deFocusControl:
        FocusControl(field);
        break;
    case deUpdateState:
        break;
    }
}
