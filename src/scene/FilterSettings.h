#pragma once

#include <QByteArray>
#include <QString>

#include <obs.hpp>

#include <vector>

// One filter of a capture source as the placement of its picture needs it: the filter itself and
// the values of its settings, read on the thread that writes them (OBS's UI thread: the filter's
// properties dialog edits the same obs_data as the streamer types) and handed to the scene
// listener's thread as plain values. Only the settings of the filters whose arithmetic is followed
// are read; for any other filter the record carries the filter and its type id alone.
struct FilterSettings {
    static constexpr const char* CropId = "crop_filter";
    static constexpr const char* ScaleId = "scale_filter";

    // A reference of its own, so that the filter outlives a removal until the pass is done; libobs
    // may destroy it on whichever thread lets the last reference go, as it does for a filter list
    // taken on any thread.
    OBSSource filter;
    QByteArray id;

    // Crop/Pad ("crop_filter").
    bool relative = true;
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int cx = 0;
    int cy = 0;

    // Scaling/Aspect Ratio ("scale_filter"): the settings' bytes, as the filter compares and
    // reads them, and the filter's own text for its canvas choice ("Base (Canvas) Resolution" in
    // OBS's locale; empty when OBS's obs-filters module is not loaded).
    QByteArray resolution;
    QByteArray sampling;
    bool undistort = false;
    QByteArray canvasText;

    bool isCrop() const { return id == CropId; }
    bool isScale() const { return id == ScaleId; }

    // Reads `filter`'s type id and settings on the calling thread.
    static FilterSettings read(obs_source_t* filter);
    // Every filter of `source` in the order libobs applies them (the first one works on the
    // source's own picture), read on the calling thread.
    static std::vector<FilterSettings> readAll(obs_source_t* source);
};
