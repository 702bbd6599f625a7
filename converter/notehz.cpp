// the notehz~ signal object (to be written)
