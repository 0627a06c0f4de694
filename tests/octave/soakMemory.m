function soakMemory(minutes, seed)
  % Mixed calls of every module and of the photograph path, with clears,
  % for `minutes`; prints the session's resident memory once a minute and
  % fails when it grew by more than 5 MB after the first minute.
  rand('state', seed);
  randn('state', seed);
  % The tight 5-pixel window makes estimateKernel warn at every call.
  warning('off', 'all');
  k = strokeKernel(5, [1 4 1; 3 2 1; 5 3 1]);
  photo = conv2(rand(96), k, 'valid') + 0.01 * randn(92);
  started = tic();
  rss = [];
  nextSample = 60;
  calls = 0;
  while toc(started) < 60 * minutes
    switch randi(8)
      case 1
        [a, b] = Kelvane(kernelPowerSpectrum(rand(7), 32), 7, randi([1 8]), randi([101 200]));
      case 2
        B = Torvish(randi([-9 9], 8, 1), randi([-9 9], 8, 1), rand(48), rand(48));
      case 3
        b = Torvish(3, 1, rand(32), true);
      case 4
        kernel = estimateKernel(photo, 5, 'numTries', 8, 'scales', 2, 'numIterations', 2);
      case 5
        sharp = deblurImage(photo, k);
      case 6
        try
          estimateKernel(photo, 2);   % refused: the error path too
        catch
        end
      case 7
        clear Kelvane
      case 8
        clear functions
    end
    calls = calls + 1;
    if toc(started) >= nextSample
      rss(end + 1) = residentMegabytes();   %#ok<AGROW>
      fprintf('minute %d: %d calls, resident %.1f MB\n', numel(rss), calls, rss(end));
      nextSample = nextSample + 60;
    end
  end
  growth = rss(end) - rss(1);
  fprintf('growth after the first minute: %.1f MB\n', growth);
  if growth > 5
    error('soakMemory:growth', 'resident memory grew by %.1f MB', growth);
  end
  disp('done');
end

function mb = residentMegabytes()
  text = fileread('/proc/self/status');
  kb = sscanf(regexp(text, 'VmRSS:\s*(\d+)', 'tokens', 'once'){1}, '%d');
  mb = kb / 1024;
end
