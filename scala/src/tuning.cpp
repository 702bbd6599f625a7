// tuning library: tuning (to be written)
