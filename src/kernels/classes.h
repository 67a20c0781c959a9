// The classes of k: a stage walks the candidates q(k) (2k(2^p - 1) + 1, k*2^n + 1) class
// by class, k = k_base + CLASS_MODULUS * i within a class, and k mod CLASS_MODULUS names
// the class.
#pragma once

// The k of a class step by CLASS_MODULUS = 4*3*5*7*11; NUM_CLASSES_NEEDED of
// its classes can hold a factor, for every number and every k_min.
#define CLASS_MODULUS 4620
#define NUM_CLASSES_NEEDED 960
