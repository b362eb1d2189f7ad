// The shared module's objects all come from the folder libraries; this file only gives the target a source.
