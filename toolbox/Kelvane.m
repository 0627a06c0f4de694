function varargout = Kelvane(varargin)
%KELVANE  Estimate a small blur kernel from a power spectrum by phase retrieval.
%   [lastKernels, medianKernels] = Kelvane(powerSpectrum, kernelSize, numTries, numIterations)
%   [lastKernels, medianKernels] = Kelvane(..., 'name', value, ...)
%
%   Every try starts from random Fourier phases and runs numIterations
%   iterations of phase retrieval: in the Fourier domain the measured
%   modulus (the square root of the spectrum) is imposed, in the object
%   domain the support and positivity constraints, through the update rule
%   of the mode.  Each iteration cuts a (kernelSize+2) x (kernelSize+2)
%   window from the constrained object.  The tries are independent and run
%   in parallel on all cores.  Most tries stagnate: run many, and rank them
%   with rankKernels to find the ones to trust.
%
%   Inputs
%     powerSpectrum  N x N real double matrix, the power spectrum of the
%                    blurred image (or of the kernel), centred: the zero
%                    frequency at row and column floor(N/2)+1, as
%                    fftshift(abs(fft2(x)).^2) gives it.  Values must not be
%                    negative (the square root of a negative value is NaN).
%     kernelSize     K, the side of the kernel in pixels (whole number >= 1).
%                    The window of side K+2 must fit in the spectrum:
%                    floor(K/2) <= floor(N/2) and floor(N/2)+ceil(K/2)+2 <= N.
%     numTries       number of independent tries (whole number >= 0).
%     numIterations  iterations per try; must exceed 100, since the median
%                    kernel is taken over the kernels of the most recent
%                    iterations but never over the first 100.
%     Whole-number inputs are truncated toward zero.
%
%   Outputs (exactly two must be requested)
%     lastKernels    W x W x numTries doubles, W = K+2: slice j is the window
%                    of try j after its last iteration (not normalised).
%     medianKernels  W x W x numTries doubles: slice j is the robust median
%                    kernel of try j, normalised to sum 1 (NaN where every
%                    median is 0, as with an empty support).  All zero in
%                    the modes 'hpr' and 'raar'.
%
%   The robust median of a try: of the windows of its R most recent
%   iterations, R = min(numIterations-100, numRecentKernels), those strictly
%   closer (in squared distance) than the median distance to a reference
%   window are kept, and each pixel takes the lower median of their values.
%   The reference is one of the R windows: that of the last iteration when
%   numIterations is a multiple of R.  When at least half of the windows
%   equal the reference, the reference itself is taken.
%
%   The windows have the orientation of powerSpectrum: their rows go with
%   its rows.  A window is cut around the origin of the object, which lies
%   at window row and column floor(K/2) + 2 for odd N and floor(K/2) + 1
%   for even N.  A power spectrum does not change when its kernel is
%   shifted or turned by 180 degrees, so a try recovers the kernel only up
%   to these (kernelRecoveryScore compares kernels up to both).
%
%   Options (names and mode texts are matched without regard to case; a
%   repeated option takes its last value)
%     Name              Default   Meaning
%     'mode'            'hio-er'  update rule, one of the five modes below
%     'betaER'          1.0       weight of the constraint correction in the
%                                 er rule
%     'betaHIO'         0.85      feedback weight of the hio rule
%     'alphaRA1'        1.0       relaxation of the Fourier-modulus step in
%                                 iterations 1 to 50 (1: impose the measured
%                                 modulus exactly; below 1: blend it with the
%                                 current one)
%     'alphaRA2'        0.95      the same from iteration 51 on
%     'numIterationsHIO' 250      hio iterations in each hio-er period
%     'numIterationsER'  50       er iterations in each hio-er period (their
%                                 sum must not be 0 in mode 'hio-er')
%     'numRecentKernels' min(numIterations-100, 250)
%                                 most recent kernels kept for the median;
%                                 the median uses min(numIterations-100,
%                                 numRecentKernels) of them, at least 1
%     'noiseThreshold'  0         samples of the kernel image below it are
%                                 set to 0
%     'initialGuess'    (random)  N x N double: starting object in place of
%                                 the one made from random phases
%     'supportMask'     (box)     N x N logical: where the object may be
%                                 nonzero, in place of the default box of
%                                 side 2*floor(K/2)+3 around the origin
%     'givenPhases'     (none)    N x N double: Fourier phases (radians) to
%                                 impose in every iteration, NaN where none
%                                 is given
%   initialGuess, supportMask and givenPhases are laid out as the module's
%   transform sees the object: not centred (the origin, or the zero
%   frequency, at element (1,1)) and transposed with respect to
%   powerSpectrum.  For an object X in the orientation of powerSpectrum with
%   its origin at (1,1), pass X.' (for example ifftshift(C).' for an image C
%   centred like the spectrum); for phases, angle(fft2(X)).'.
%
%   Modes
%     'er'      error reduction
%     'hio'     hybrid input-output
%     'hio-er'  numIterationsHIO hio iterations, then numIterationsER er
%               iterations, repeated (the default)
%     'hpr'     hybrid projection reflection (no median kernel)
%     'raar'    relaxed averaged alternating reflections (no median kernel)
%
%   Each call seeds its tries' generators from the clock in whole seconds
%   and the try index, so results differ between calls (two calls in the
%   same second start alike).  With an initialGuess every try starts from
%   that guess, whatever the clock.
%
%   Errors: a wrong number of inputs ("four inputs required: powerSpectrum,
%   kernelSize, numTries, numIterations") or of outputs ("maximum two
%   outputs: lastKernels, medianKernels"), an unknown option ("Supported
%   options: [...]") or mode ("Supported modes: [er,hio,hio-er,hpr,raar]"),
%   an optional array whose size differs from that of powerSpectrum
%   ("dimensions of the initial guess and the power spectrum should match",
%   and alike for the support mask and the given phases), and sizes or
%   counts with which no try can run are refused before any work starts.
%
%   Example:
%     k = zeros(9); k(5, 2:8) = 1; k(4, 7:8) = 1; k = k / sum(k(:));
%     P = fftshift(abs(fft2(k, 64, 64)).^2);
%     [lastKernels, medianKernels] = Kelvane(P, 9, 16, 600);
%     [order, scores, medianOrder] = rankKernels(P, lastKernels, medianKernels);
%     best = medianKernels(:, :, medianOrder(1));      % 11 x 11, sums to 1
%
%   See also rankKernels, kernelPowerSpectrum, kernelRecoveryScore, Torvish,
%   build_mex.

% This file holds the help text.  Running it means that the compiled module
% is not on the path ahead of it.
error('Kelvane:notBuilt', ['Kelvane: the compiled module (Kelvane.%s) was not found. ' ...
      'Build it with "make octave" in the repository root (the modules go to build/octave; ' ...
      'then addpath build/octave), or run build_mex in the toolbox folder (MATLAB or Octave).'], ...
      mexext());
end
