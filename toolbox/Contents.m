% Kelvane and Torvish: blur kernels by phase retrieval, and digital-line projections.
%
% Blur kernels by phase retrieval
%   Kelvane             - Estimate a small blur kernel from a power spectrum by phase retrieval.
%   rankKernels         - Rank the tries of a Kelvane call by how well each kernel explains the spectrum.
%   kernelRecoveryScore - Similarity of a recovered kernel to the true one, after the best alignment.
%   kernelPowerSpectrum - Exact power spectrum of a blur kernel, centred as Kelvane expects.
%   strokeKernel        - Blur kernel of a curved motion stroke, as made by camera shake.
%   kelvaneDemo         - Recover camera-shake blur kernels from their power spectra with Kelvane.
%
% From a blurred photograph to its kernel and a sharp image
%   estimateKernel      - Estimate the blur kernel of a shaken photograph from the photograph alone.
%   deblurImage         - Remove a known blur from a photograph (non-blind deconvolution).
%
% Digital-line projections
%   Torvish             - Projections of square images along integer directions, by digital lines.
%
% Building
%   build_mex           - Build the Kelvane and Torvish modules with the host's own mex (MATLAB or Octave).
%
% "help <name>" tells the whole story of each; "test <name>" runs the tests
% at the end of its file.
%
% In Octave, the first call of estimateKernel or deblurImage in a session
% sets FFTW to one thread (their many small transforms lose on more) and
% leaves it so; fftw('threads', n) sets it back.

%!test
%! % Every function of the toolbox is listed, with the first line of its
%! % help, and every name listed is a function of the toolbox.
%! text = get_help_text('Contents');
%! folder = fileparts(which('rankKernels'));
%! listing = dir(fullfile(folder, '*.m'));
%! names = setdiff(regexprep({listing.name}, '\.m$', ''), {'Contents'});
%! for name = names
%!   summary = regexp(get_help_text(name{1}), ['^\s*' upper(name{1}) '\s+([^\n]*?)\s*\n'], 'tokens', 'once');
%!   assert(~isempty(summary), 'help %s does not start with its name and a summary', name{1});
%!   listed = regexp(text, ['\n\s+' name{1} '\s+- ([^\n]*)'], 'tokens', 'once');
%!   assert(~isempty(listed), 'Contents.m does not list %s', name{1});
%!   assert(strtrim(listed{1}), summary{1});
%! end
%! listed = regexp(text, '\n\s+(\w+)\s+- ', 'tokens');
%! assert(sort([listed{:}]), sort(names));
