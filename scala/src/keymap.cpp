// tuning library: keymap (to be written)
