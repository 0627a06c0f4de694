% Calls the photograph path's module and passes its refusals on as the
% calling function's own: the same identifier and message, without the
% "photographCore: " that the host puts before a module's message.
function varargout = callPhotographCore(varargin)
  try
    [varargout{1:nargout}] = photographCore(varargin{:});
  catch err
    error(struct('identifier', err.identifier, ...
                 'message', regexprep(err.message, '^photographCore: ', ''), ...
                 'stack', err.stack(min(2, end):end)));
  end
end

%!error <^kernelSize must be a whole number of 3 or more$> estimateKernel(ones(64), 2)
%!error <^lambda must be a real, positive, finite number$> deblurImage(rand(64), ones(3) / 9, 'lambda', 1i)
