function clearWhileLoaded(mixed, loop, seed)
  % Module calls interleaved at random with clears of one module, of every
  % module and of all functions, with both modules and the photograph path
  % in use; then a tight loop of the interleaving that ended sessions when an
  % unloaded module's code could still run on a worker thread: a Torvish
  % batch keeps the scheduler in use while Kelvane is called and cleared.
  % On a loaded machine the loop ends early, after a minute.
  rand('state', seed);
  randn('state', seed);
  k = strokeKernel(5, [1 4 1; 3 2 1; 5 3 1]);
  photo = conv2(rand(80), k, 'valid');
  for i = 1:mixed
    switch randi(9)
      case 1
        [a, b] = Kelvane(kernelPowerSpectrum(rand(7), 32), 7, randi([1 8]), randi([101 200]));
      case 2
        B = Torvish(randi([-9 9], 8, 1), randi([-9 9], 8, 1), rand(48), rand(48));
      case 3
        b = Torvish(3, 1, rand(32), true);
      case 4
        clear mex
      case 5
        clear functions
      case 6
        clear Kelvane
      case 7
        clear Torvish
      case 8
        kernel = estimateKernel(photo, 5, 'numTries', 8, 'scales', 1, 'numIterations', 1);
      case 9
        sharp = deblurImage(photo, k);
    end
  end
  B = Torvish([1; 2], [2; 1], rand(16), rand(16));
  P = kernelPowerSpectrum(rand(5), 16);
  started = tic();
  for i = 1:loop
    [a, b] = Kelvane(P, 5, 8, 101);
    clear Kelvane
    if toc(started) > 60
      break;
    end
  end
  disp('done');
end
